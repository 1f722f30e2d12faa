#include "src/dsp/plane_interleave.h"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QA_STREAMING_STORES 1
#endif

namespace qa {
namespace {

// Blocks of a fixed size, copied through local arrays (which alias nothing),
// let the compiler make vector code of the stereo case at -O2.
constexpr int64_t kBlock = 8;

void interleave_stereo(const float* left, const float* right, int64_t frames, float* out) {
  int64_t i = 0;
  for (; i + kBlock <= frames; i += kBlock) {
    float l[kBlock], r[kBlock], block[2 * kBlock];
    std::memcpy(l, left + i, sizeof l);
    std::memcpy(r, right + i, sizeof r);
    for (int64_t k = 0; k < kBlock; ++k) {
      block[2 * k] = l[k];
      block[2 * k + 1] = r[k];
    }
    std::memcpy(out + 2 * i, block, sizeof block);
  }
  for (; i < frames; ++i) {
    out[2 * i] = left[i];
    out[2 * i + 1] = right[i];
  }
}

#ifdef QA_STREAMING_STORES
bool aligned16(const float* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// Writing a large buffer through the cache first reads every line of it from
// memory and evicts the decoder's own data; streaming stores do neither.
// They need 16-byte aligned targets: the frames before one go the usual way.
// Returns the frames written.
int64_t stream_stereo(const float* left, const float* right, int64_t frames, float* out) {
  int64_t i = 0;
  if (!aligned16(out) && frames > 0) {
    out[0] = left[0];
    out[1] = right[0];
    i = 1;
  }
  if (!aligned16(out + 2 * i)) return i;  // not even 8-byte aligned
  for (; i + 4 <= frames; i += 4) {
    const __m128 l = _mm_loadu_ps(left + i);
    const __m128 r = _mm_loadu_ps(right + i);
    _mm_stream_ps(out + 2 * i, _mm_unpacklo_ps(l, r));
    _mm_stream_ps(out + 2 * i + 4, _mm_unpackhi_ps(l, r));
  }
  return i;
}

int64_t stream_mono(const float* plane, int64_t frames, float* out) {
  int64_t i = 0;
  for (; i < frames && !aligned16(out + i); ++i) out[i] = plane[i];
  for (; i + 4 <= frames; i += 4) _mm_stream_ps(out + i, _mm_loadu_ps(plane + i));
  return i;
}
#endif

}  // namespace

void interleave_planes(const float* const* planes, int channels, int64_t frames, float* out, bool bypass_cache) {
  if (frames <= 0) return;  // an empty frame's planes may be null
  int64_t done = 0;
#ifdef QA_STREAMING_STORES
  if (bypass_cache && channels == 2) done = stream_stereo(planes[0], planes[1], frames, out);
  if (bypass_cache && channels == 1) done = stream_mono(planes[0], frames, out);
#else
  (void)bypass_cache;
#endif
  frames -= done;
  out += done * channels;
  if (channels == 1) {
    std::memcpy(out, planes[0] + done, sizeof(float) * static_cast<size_t>(frames));
  } else if (channels == 2) {
    interleave_stereo(planes[0] + done, planes[1] + done, frames, out);
  } else {
    for (int64_t i = 0; i < frames; ++i) {
      for (int c = 0; c < channels; ++c) out[i * channels + c] = planes[c][done + i];
    }
  }
}

void finish_bypassing_stores() {
#ifdef QA_STREAMING_STORES
  _mm_sfence();
#endif
}

}  // namespace qa
