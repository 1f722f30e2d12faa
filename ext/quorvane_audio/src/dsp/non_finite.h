// Non-finite samples (NaN, infinities) made silence before a channel's audio
// reaches the device: the resampler would spread one and the device's sum
// would carry it into every other channel.
#pragma once

#include <cstdint>

namespace qa {

// Sets every NaN and infinity among `count` samples to 0; branch-free, so it
// costs the same whatever the samples hold.
void silence_non_finite(float* samples, int64_t count);

}  // namespace qa
