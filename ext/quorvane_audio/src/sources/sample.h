// Samples: a whole file or memory block decoded once into float frames,
// played by any number of sample channels, each at its own position.
// The data is read-only once loaded; a sample channel holds a reference to
// its sample, so the frames outlive a QA_SampleFree racing the mix.
#pragma once

#include <memory>

#include "src/core/channel.h"

namespace qa {

class Sample final : public HandleObject {
 public:
  std::unique_ptr<float[]> data;  // interleaved frames
  int64_t frames = 0;
  int rate = 0;
  int channel_count = 0;
  uint32_t flags = 0;
  uint32_t max_channels = 1;  // kept, not enforced
};

// The source of a sample channel: copies from the sample at the channel's
// own position (sample_position), starting over at the end when looping.
class SampleSource final : public ChannelSource {
 public:
  explicit SampleSource(std::shared_ptr<const Sample> sample) : sample_(std::move(sample)) {}

  int64_t read(Channel& channel, float* out, int64_t frames, bool* ended) override;
  bool has_seek() const override { return true; }
  // Fails for a frame beyond the sample's end.
  bool seek(Channel& channel, int64_t frame) override;
  bool has_length() const override { return true; }
  int64_t length(Channel&) override { return sample_->frames; }

  const Sample& sample() const { return *sample_; }

 private:
  const std::shared_ptr<const Sample> sample_;
};

}  // namespace qa
