// The source of a file, memory or network stream channel: an FFmpeg source
// behind the channel's source operations.
#pragma once

#include <memory>

#include "src/core/channel.h"
#include "src/sources/ffmpeg_source.h"

namespace qa {

// Forwards every channel source operation to the owned FfmpegSource and ignores the channel
// argument; each has_ query answers true, so seeking, length, tags and file position are all
// offered.
class StreamSource final : public ChannelSource {
 public:
  explicit StreamSource(std::unique_ptr<FfmpegSource> source) : source_(std::move(source)) {}

  // The decoder keeps its own position, so the read needs nothing from the channel.
  int64_t read(Channel&, float* out, int64_t frames, bool* ended) override {
    return source_->read(out, frames, ended);
  }
  bool has_seek() const override { return true; }
  bool seek(Channel&, int64_t frame) override { return source_->seek(frame); }
  bool has_length() const override { return true; }
  int64_t length(Channel&) override { return source_->length(); }
  bool has_tags() const override { return true; }
  const char* tags(Channel&, uint32_t type) override { return source_->tags(type); }
  bool has_file_position() const override { return true; }
  int64_t file_position(Channel&, uint32_t mode) override { return source_->file_position(mode); }
  // Abort is passed on to the decoder as well.
  void abort() override { source_->abort(); }

 private:
  // The decoder is owned for the source's whole life and never replaced.
  const std::unique_ptr<FfmpegSource> source_;
};

}  // namespace qa
