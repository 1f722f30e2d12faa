// A ByteSource over bytes held in memory: fuzzing, benchmarks and tests feed
// decoders through it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "playback/fetch/byte_source.h"

namespace qs {

class MemoryByteSource final : public ByteSource {
 public:
  explicit MemoryByteSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  Result<std::size_t> read(std::span<std::uint8_t> buffer) override;
  Result<std::uint64_t> seek(SeekFrom target) override;
  Result<std::uint64_t> length() override { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

}  // namespace qs
