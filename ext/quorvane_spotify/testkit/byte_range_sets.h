// Byte range sets written as [start, end) pairs, the way test cases read:
//   ByteRangeSet set = testkit::range_set_of({{0, 10}, {20, 25}});
#pragma once

#include <cstdint>
#include <initializer_list>

#include "playback/fetch/range_set.h"

namespace qs::testkit {

struct Span {
  std::uint64_t start;
  std::uint64_t end;
};

inline ByteRangeSet range_set_of(std::initializer_list<Span> spans) {
  ByteRangeSet set;
  for (const Span& span : spans) set.add_range(ByteRange{span.start, span.end - span.start});
  return set;
}

}  // namespace qs::testkit
