/*
 * Serves reads and seeks from an owned byte vector through one cursor: each read copies from the
 * cursor and moves it on, and each seek moves it wherever SeekFrom resolves.
 */
#include "playback/memory_byte_source.h"

#include <algorithm>
#include <cstring>

#include "base/io_error.h"

namespace qs {

Result<std::size_t> MemoryByteSource::read(std::span<std::uint8_t> buffer) {
  // A cursor at or past the end reads as end of input, giving 0 bytes.
  if (position_ >= bytes_.size()) return 0;
  const std::size_t count = std::min<std::uint64_t>(buffer.size(), bytes_.size() - position_);
  std::memcpy(buffer.data(), bytes_.data() + position_, count);
  position_ += count;
  return count;
}

Result<std::uint64_t> MemoryByteSource::seek(SeekFrom target) {
  const std::optional<std::uint64_t> position = target.target(position_, bytes_.size());
  if (!position) return tl::unexpected(io_error(IoKind::kInvalidInput, "invalid seek to a negative or overflowing position"));
  position_ = *position;
  return position_;
}

}  // namespace qs
