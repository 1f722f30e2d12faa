// The tempo channel's source: its source channel time-stretched by WSOLA
// (tempo) and resampled by a ratio (pitch and tempo rate).
//
// Either order gives the same pitch and duration; the stretch costs a window
// search per L frames it emits, so it runs on the side with fewer frames:
// after the resampler when the ratio shortens the signal (pitch up), before
// it otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "src/core/channel.h"
#include "src/dsp/frame_buffer.h"
#include "src/dsp/linear_resampler.h"
#include "src/tempo/wsola_stretcher.h"

namespace qa {

// Factors from the tempo attributes: tempo T (percent), pitch P
// (semitones) and tempo rate F (Hz, 0 = the channel's rate).
struct TempoFactors {
  double pitch = 1;     // p = 2^(P/12)
  double ratio = 1;     // b = p x (F / rate), input per output frame of the resampler
  double stretch = 1;   // a = (1 + T/100) / p
  static TempoFactors from(double tempo, double pitch_semitones, double tempo_rate, int rate);
};

// The tempo channel's length from its source's: -1 when the source's is
// unknown or the divisor is not positive.
int64_t tempo_length(int64_t source_length, double tempo, double tempo_rate, int rate);

class TempoSource final : public ChannelSource, private FrameSource {
 public:
  // `source` is a decoding channel with `source_channels` channels; the
  // tempo channel has min(source_channels, 2).
  TempoSource(uint32_t source, int rate, int source_channels);

  int64_t read(Channel& channel, float* out, int64_t frames, bool* ended) override;
  bool has_seek() const override { return true; }
  bool seek(Channel& channel, int64_t frame) override;
  bool has_length() const override { return true; }
  int64_t length(Channel& channel) override;
  bool has_tags() const override { return true; }
  const char* tags(Channel& channel, uint32_t type) override;

  const WsolaSizes& sizes() const { return stretcher_.sizes(); }
  uint32_t source_handle() const { return source_; }

 private:
  // The stretcher's input: the source's frames, or those resampled.
  Pull pull(float* out, int64_t frames) override;
  Pull pull_source(float* out, int64_t frames);
  Pull pull_resampled(float* out, int64_t frames);
  int64_t read_stretching_first(const TempoFactors& f, float* out, int64_t frames, bool* ended);
  int64_t read_resampling_first(const TempoFactors& f, float* out, int64_t frames, bool* ended);
  void switch_order();

  const uint32_t source_;
  const int source_channels_;
  const int channels_;
  WsolaStretcher stretcher_;
  FrameBuffer stretched_;        // stretching first: not yet resampled; else not yet returned
  FrameBuffer resampler_input_;  // resampling first: source frames not yet resampled
  FrameBuffer source_frames_;    // the source's channel count, before mapping
  LinearResampler resampler_;
  bool resampler_ready_ = false;
  bool resampling_first_ = false;
  double ratio_ = 1;
};

}  // namespace qa
