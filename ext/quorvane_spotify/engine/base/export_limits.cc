/*
 * Clamps the host's numbers for the engine: a requested row count into a query's range, and a
 * start position into unsigned 32 bits.
 */
#include "engine/base/export_limits.h"

#include <limits>

namespace qs {

uint64_t clamp_limit(int64_t requested, QueryLimit limit) {
  if (requested <= 0) return limit.default_rows;
  // Requested is at least 1 here, so the cast keeps its value.
  if (static_cast<uint64_t>(requested) >= limit.maximum_rows) return limit.maximum_rows;
  return static_cast<uint64_t>(requested);
}

uint32_t clamp_start_ms(int64_t start_ms) {
  if (start_ms < 0) return 0;
  constexpr int64_t kMaximum = std::numeric_limits<uint32_t>::max();
  if (start_ms > kMaximum) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(start_ms);
}

}  // namespace qs
