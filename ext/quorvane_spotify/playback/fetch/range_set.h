// Byte ranges of one file and canonical sets of them: the bytes of a streamed
// file that were asked for and the bytes that have arrived.
//
// A set keeps its ranges sorted by start, none empty, and no two overlapping
// or touching ([0, 10) and [10, 20) are always one range [0, 20)). Every
// operation is a linear walk over the sorted array: the sets of one file stay
// short, and callers hold the file's status lock across whole walks.
// Offsets stay below 2^63 (callers keep ranges inside a file); start + length
// is not guarded against overflow.
//
// Threading: a plain value; the shared sets of a file are guarded by its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qs {

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;

  // Exclusive: byte `end()` is not part of the range.
  std::uint64_t end() const { return start + length; }
  bool operator==(const ByteRange&) const = default;
};

class ByteRangeSet {
 public:
  using const_iterator = std::vector<ByteRange>::const_iterator;

  ByteRangeSet() = default;
  // The set of one range (empty for a range of length 0).
  explicit ByteRangeSet(ByteRange range) { add_range(range); }

  void add_range(ByteRange range);
  void subtract_range(ByteRange range);
  // Every range of `other`, in ascending order.
  void add_range_set(const ByteRangeSet& other);
  void subtract_range_set(const ByteRangeSet& other);

  // New sets; both operands stay as they are.
  ByteRangeSet union_with(const ByteRangeSet& other) const;
  ByteRangeSet minus(const ByteRangeSet& other) const;
  ByteRangeSet intersection(const ByteRangeSet& other) const;

  // Total number of bytes.
  std::uint64_t len() const;
  bool contains(std::uint64_t position) const;
  // Bytes from `position` to the end of the range holding it; 0 when none
  // does. The next range is never counted, however close it starts.
  std::uint64_t contained_length_from_value(std::uint64_t position) const;

  const_iterator begin() const { return ranges_.begin(); }
  const_iterator end() const { return ranges_.end(); }
  const ByteRange& first() const { return ranges_.front(); }  // the set must not be empty
  std::size_t count() const { return ranges_.size(); }
  bool is_empty() const { return ranges_.empty(); }

  bool operator==(const ByteRangeSet&) const = default;

 private:
  std::vector<ByteRange> ranges_;
};

// "[start, end)" and "{[0, 10), [20, 25)}", for test messages and logs.
std::string to_string(ByteRange range);
std::string to_string(const ByteRangeSet& set);

}  // namespace qs
