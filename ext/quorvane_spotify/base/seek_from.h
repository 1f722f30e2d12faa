// Where a seek goes: from the start, the end or the current position, as the
// file APIs of every system describe it.
#pragma once

#include <cstdint>
#include <optional>

namespace qs {

struct SeekFrom {
  enum class Origin { kStart, kEnd, kCurrent };

  static SeekFrom start(std::uint64_t position) { return {Origin::kStart, position, 0}; }
  static SeekFrom end(std::int64_t offset) { return {Origin::kEnd, 0, offset}; }
  static SeekFrom current(std::int64_t offset) { return {Origin::kCurrent, 0, offset}; }

  // The position from the start that the seek names in a file of `size` bytes
  // read up to `current`; absent when it would be negative or overflow.
  std::optional<std::uint64_t> target(std::uint64_t current, std::uint64_t size) const {
    if (origin == Origin::kStart) return position;
    const std::uint64_t base = origin == Origin::kEnd ? size : current;
    if (offset >= 0) {
      const auto forward = static_cast<std::uint64_t>(offset);
      if (base > UINT64_MAX - forward) return std::nullopt;
      return base + forward;
    }
    // -(offset + 1) + 1 stays representable for the most negative offset.
    const std::uint64_t back = static_cast<std::uint64_t>(-(offset + 1)) + 1;
    if (back > base) return std::nullopt;
    return base - back;
  }

  Origin origin = Origin::kStart;
  std::uint64_t position = 0;  // kStart
  std::int64_t offset = 0;     // kEnd, kCurrent
};

}  // namespace qs
