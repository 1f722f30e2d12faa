// Conversion of interleaved frames between channel counts, as the tempo
// channel and the mixer stream take their sources.
#pragma once

#include <cstdint>

namespace qa {

// Equal counts copy; one output channel takes the mean of all inputs; one
// input channel is repeated on every output; otherwise the first outputs
// take the first inputs and missing ones are zero.
void map_channels(const float* in, int in_channels, float* out, int out_channels, int64_t frames);

}  // namespace qa
