// Interleaving of planar float audio (one array per channel) into frames.
#pragma once

#include <cstdint>

namespace qa {

// Writes `frames` frames of `channels` samples into `out`, sample c of frame
// i taken from planes[c][i]; values are copied unchanged. With
// `bypass_cache`, the stores of mono and stereo audio go past the cache,
// for output that is large and read only much later; finish_bypassing_stores()
// must then follow before other threads read it.
void interleave_planes(const float* const* planes, int channels, int64_t frames, float* out, bool bypass_cache);
void finish_bypassing_stores();

}  // namespace qa
