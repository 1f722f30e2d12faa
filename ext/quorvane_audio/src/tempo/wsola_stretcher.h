// Time-stretching by waveform-similarity overlap-add (WSOLA).
//
// Each step takes a window of N = 2L input frames near the read position,
// at the offset (within +-S) whose first half correlates best with the
// continuation of the previous window, cross-fades its rising half with
// the stored falling half of the previous one, and emits L frames; the read
// position then advances by L x stretch. Sizes follow the source rate: a
// 40 ms window, 20 ms overlap and 12 ms search radius.
#pragma once

#include <cstdint>
#include <vector>

#include "src/dsp/frame_buffer.h"
#include "src/tempo/coarse_offset_search.h"
#include "src/tempo/fine_offset_search.h"

namespace qa {

struct WsolaSizes {
  int window = 0;   // N frames
  int overlap = 0;  // L frames
  int search = 0;   // S frames
  static WsolaSizes for_rate(int rate);
};

// Where the stretcher pulls its input from (frames of its channel count).
class FrameSource {
 public:
  struct Pull {
    int64_t frames = 0;
    bool ended = false;  // the source has nothing more (also when it is gone)
    bool gone = false;   // the source channel no longer exists
  };
  virtual Pull pull(float* out, int64_t frames) = 0;

 protected:
  ~FrameSource() = default;
};

class WsolaStretcher {
 public:
  // `channels` is 1 or 2.
  WsolaStretcher(int rate, int channels);

  const WsolaSizes& sizes() const { return sizes_; }
  bool finished() const { return finished_; }
  // Nothing taken from the source yet but what was passed through.
  bool before_first_window() const { return first_segment_ && input_.held() == 0; }

  // Appends to `output` until it holds `wanted` frames, the source has
  // nothing now, or the stretch has finished. `stretch` is the input frames
  // consumed per output frame. Until the first window is taken, a stretch
  // of 1 passes the source through untouched.
  void fill(double stretch, FrameSource& source, FrameBuffer& output, int64_t wanted);

  // Back to the state of a new stretcher (after a seek); keeps the storage.
  void reset();

 private:
  // One overlap-add step; false when it must wait for more input.
  bool step(double stretch, FrameSource& source, FrameBuffer& output);
  void finish(int64_t start, FrameBuffer& output);
  int64_t choose_offset(int64_t q);

  const int channels_;
  const WsolaSizes sizes_;
  std::vector<float> window_;     // N frames: each value once per channel
  std::vector<float> overlap_;    // L frames
  std::vector<float> reference_;  // L mono values
  FrameBuffer input_;
  std::vector<float> search_mono_;  // mono values of the frames the search reads (2S + L + 1)
  CoarseOffsetSearch coarse_search_;
  FineOffsetSearch fine_search_;
  double read_position_ = 0;
  bool first_segment_ = true;
  bool source_ended_ = false;
  bool finished_ = false;
};

}  // namespace qa
