/*
 * Keeps a sorted vector of disjoint, non-touching byte ranges and edits it in place with linear
 * walks. add_range merges a new range with every neighbour it overlaps or touches, and
 * subtract_range trims, splits or drops the ranges it cuts. The set-wide operations either apply
 * those one range at a time or walk both sorted arrays together. Queries scan from the front and
 * stop at the first range past the position, which relies on the order every edit keeps.
 */
#include "playback/fetch/range_set.h"

#include <algorithm>

#include <fmt/format.h>

namespace qs {

void ByteRangeSet::add_range(ByteRange range) {
  // Empty ranges are dropped here, so the set never stores one.
  if (range.length == 0) return;
  const std::uint64_t start = range.start;
  const std::uint64_t end = range.end();
  for (auto it = ranges_.begin(); it != ranges_.end(); ++it) {
    // This case means the new range lies wholly before this one with a gap. end == it->start would
    // touch and fall through to the merge below. Inserting here keeps the order.
    if (end < it->start) {
      ranges_.insert(it, range);
      return;
    }
    // The ranges overlap or touch. For example, {[0,5),[10,15),[20,25)} plus [4,21) merges with
    // [0,5) to reach end 21, then swallows [10,15) (start 10 <= 21) and [20,25) (start 20 <= 21,
    // end rises to 25), giving [0,25).
    if (start <= it->end()) {
      // A range starting exactly at the merged end is joined too.
      const std::uint64_t merged_start = std::min(start, it->start);
      std::uint64_t merged_end = std::max(end, it->end());
      auto swallowed_end = it + 1;
      while (swallowed_end != ranges_.end() && swallowed_end->start <= merged_end) {
        merged_end = std::max(merged_end, swallowed_end->end());
        ++swallowed_end;
      }
      *it = ByteRange{merged_start, merged_end - merged_start};
      ranges_.erase(it + 1, swallowed_end);
      return;
    }
  }
  // The new range starts past every stored range, so it goes last.
  ranges_.push_back(range);
}

void ByteRangeSet::subtract_range(ByteRange range) {
  if (range.length == 0 || ranges_.empty()) return;
  const std::uint64_t start = range.start;
  const std::uint64_t end = range.end();
  for (auto it = ranges_.begin(); it != ranges_.end(); ++it) {
    // Since the ranges are sorted, once one starts at or after the cut's end, no later one can
    // meet it.
    if (it->start >= end) return;
    // This range starts before the cut and keeps its head. If it also reaches past the cut it
    // splits, e.g. [0,10) minus [3,5) leaves [0,3) and [5,10).
    if (it->start < start) {
      const std::uint64_t old_end = it->end();
      if (end < old_end) {
        it->length = start - it->start;
        ranges_.insert(it + 1, ByteRange{end, old_end - end});
        return;
      }
      // The range is trimmed only if it reaches into the cut; one ending at or before `start`
      // stays whole.
      if (start < old_end) it->length = start - it->start;
      continue;
    }
    // From here on every range starts inside or after the removed one: drop
    // those it covers whole, then cut the head of the next if it reaches in.
    auto kept = it;
    while (kept != ranges_.end() && kept->end() <= end) ++kept;
    // For example, [5,10) minus [0,7) covers nothing whole and cuts the head, leaving [7,10).
    if (kept != ranges_.end() && kept->start < end) *kept = ByteRange{end, kept->end() - end};
    ranges_.erase(it, kept);
    return;
  }
}

void ByteRangeSet::add_range_set(const ByteRangeSet& other) {
  for (const ByteRange& range : other.ranges_) add_range(range);
}

void ByteRangeSet::subtract_range_set(const ByteRangeSet& other) {
  for (const ByteRange& range : other.ranges_) subtract_range(range);
}

ByteRangeSet ByteRangeSet::union_with(const ByteRangeSet& other) const {
  ByteRangeSet result = *this;
  result.add_range_set(other);
  return result;
}

ByteRangeSet ByteRangeSet::minus(const ByteRangeSet& other) const {
  ByteRangeSet result = *this;
  result.subtract_range_set(other);
  return result;
}

// This is a two-pointer walk over both sorted arrays. The range that ends first can meet nothing
// further in the other set, so that pointer is the one advanced.
ByteRangeSet ByteRangeSet::intersection(const ByteRangeSet& other) const {
  ByteRangeSet result;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < ranges_.size() && j < other.ranges_.size()) {
    const ByteRange& a = ranges_[i];
    const ByteRange& b = other.ranges_[j];
    if (a.end() <= b.start) {
      ++i;
    } else if (b.end() <= a.start) {
      ++j;
    } else {
      const std::uint64_t start = std::max(a.start, b.start);
      // Pieces come out in ascending order, so each add_range appends.
      result.add_range(ByteRange{start, std::min(a.end(), b.end()) - start});
      if (a.end() <= b.end()) {
        ++i;
      } else {
        ++j;
      }
    }
  }
  return result;
}

std::uint64_t ByteRangeSet::len() const {
  std::uint64_t total = 0;
  for (const ByteRange& range : ranges_) total += range.length;
  return total;
}

bool ByteRangeSet::contains(std::uint64_t position) const {
  return contained_length_from_value(position) > 0;
}

// The scan stops at the first range starting after `position`, since later ones start later still.
// For example, {[0,10),[11,20)} at 0 gives 10, not 19.
std::uint64_t ByteRangeSet::contained_length_from_value(std::uint64_t position) const {
  for (const ByteRange& range : ranges_) {
    if (position < range.start) return 0;
    if (position < range.end()) return range.end() - position;
  }
  return 0;
}

std::string to_string(ByteRange range) { return fmt::format("[{}, {})", range.start, range.end()); }

std::string to_string(const ByteRangeSet& set) {
  std::string text = "{";
  for (const ByteRange& range : set) {
    // A separator is added only once the text holds more than the opening brace.
    if (text.size() > 1) text += ", ";
    text += to_string(range);
  }
  return text + "}";
}

}  // namespace qs
