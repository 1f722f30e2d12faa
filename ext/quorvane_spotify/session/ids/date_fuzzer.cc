// Dates as records carry them: milliseconds, and date messages whose parts
// are any 32-bit values. A date that is made reads back as its parts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "session/ids/date.h"

using namespace qs;

namespace {

// The parts of `date` make the same date again.
void check_parts(const Date& date) {
  auto again = Date::from_calendar(date.year(), date.month(), date.day(), date.hour(), date.minute(), date.second(),
                                   date.nanosecond());
  if (!again || *again != date) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::int64_t milliseconds = 0;
  std::memcpy(&milliseconds, data, std::min(size, sizeof milliseconds));
  if (auto date = Date::from_unix_ms(milliseconds)) check_parts(*date);

  std::int32_t parts[5] = {};
  for (std::size_t i = 0; i < 5 && 8 + 4 * (i + 1) <= size; ++i) std::memcpy(&parts[i], data + 8 + 4 * i, 4);
  const std::uint8_t present = size > 28 ? data[28] : 0xFF;
  ServiceDate service;
  if (present & 1) service.year = parts[0];
  if (present & 2) service.month = parts[1];
  if (present & 4) service.day = parts[2];
  if (present & 8) service.hour = parts[3];
  if (present & 16) service.minute = parts[4];
  if (auto date = service.to_date()) check_parts(*date);
  return 0;
}
