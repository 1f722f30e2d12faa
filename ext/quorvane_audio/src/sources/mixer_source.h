// The mixer stream's source: one decoding source channel resampled to the
// mixer's rate and mapped to its channel count.
#pragma once

#include <atomic>
#include <cstdint>

#include "src/core/channel.h"
#include "src/dsp/frame_buffer.h"
#include "src/dsp/linear_resampler.h"

namespace qa {

class MixerSource final : public ChannelSource {
 public:
  explicit MixerSource(int channels) : source_frames_(1), mapped_(channels) {}

  int64_t read(Channel& channel, float* out, int64_t frames, bool* ended) override;
  bool has_seek() const override { return true; }
  bool seek(Channel& channel, int64_t frame) override;
  bool has_length() const override { return true; }
  int64_t length(Channel& channel) override;
  bool has_tags() const override { return true; }
  const char* tags(Channel& channel, uint32_t type) override;

  // Plugging and unplugging write this word alone (0 = no source).
  std::atomic<uint32_t> source{0};

 private:
  LinearResampler resampler_;
  bool resampler_ready_ = false;
  int resampler_input_rate_ = 0;
  FrameBuffer source_frames_;  // re-shaped to the source's channel count
  FrameBuffer mapped_;
  bool source_ended_ = false;
};

// Frames of a source of `source_length` frames at the mixer's rate; -1 when unknown.
int64_t mixer_length(int64_t source_length, int source_rate, int mixer_rate);

}  // namespace qa
