// An audio file opened from the session's cache, read and sought as it is.
#pragma once

#include <fstream>

#include "playback/fetch/byte_source.h"

namespace qs {

class CachedAudioFile final : public ByteSource {
 public:
  explicit CachedAudioFile(std::ifstream file) : file_(std::move(file)) {}

  Result<std::size_t> read(std::span<std::uint8_t> buffer) override;
  Result<std::uint64_t> seek(SeekFrom target) override;
  // From the file itself, not from what has been read.
  Result<std::uint64_t> length() override;

 private:
  std::ifstream file_;
};

}  // namespace qs
