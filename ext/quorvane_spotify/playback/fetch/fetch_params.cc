/*
 * Holds the fetch's defaults and turns each failure code into an Error through one table that
 * gives the code its variant name, message and kind. `AudioFetchParams::get` hands out a single
 * process-wide instance. The status-code error adds the number and its reason phrase to the
 * table's text. The two helpers at the end carry the estimates between durations, 32-bit floats
 * and byte counts.
 */
#include "playback/fetch/fetch_params.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "session/http/http_status.h"

namespace qs {
namespace {

// One row of the table: `variant` becomes the component error's diagnostic name and `text` its
// message.
struct FetchErrorRow {
  AudioFetchError error;
  std::string_view variant;
  std::string_view text;
  ErrorKind kind;
};

// One row per failure: when it happens is said where it is raised.
constexpr FetchErrorRow kFetchErrors[] = {
    {AudioFetchError::kChannel, "Channel", "other end of channel disconnected", ErrorKind::kAborted},
    {AudioFetchError::kHeader, "Header", "required header not found", ErrorKind::kUnavailable},
    {AudioFetchError::kNoData, "NoData", "streamer received no data", ErrorKind::kUnavailable},
    {AudioFetchError::kOutput, "Output", "no output available", ErrorKind::kAborted},
    {AudioFetchError::kStatusCode, "StatusCode", "invalid status code", ErrorKind::kFailedPrecondition},
    {AudioFetchError::kWaitTimeout, "WaitTimeout", "wait timeout exceeded", ErrorKind::kDeadlineExceeded},
};

// A linear search over the table; a code without a row falls back to the first row, so a reference
// is always returned.
const FetchErrorRow& row_of(AudioFetchError error) {
  for (const FetchErrorRow& row : kFetchErrors)
    if (row.error == error) return row;
  return kFetchErrors[0];
}

}  // namespace

const AudioFetchParams& AudioFetchParams::get() {
  static const AudioFetchParams params;  // built once, also under concurrent first calls
  return params;
}

Error audio_fetch_error(AudioFetchError error) {
  const FetchErrorRow& row = row_of(error);
  return Error(row.kind, std::make_unique<ComponentError>(row.variant, std::string(row.text)));
}

std::string http_status_text(std::uint16_t status) {
  std::string_view phrase = http_reason_phrase(status);
  // An empty phrase marks a status without a known reason, so 599 gives "599 <unknown status
  // code>".
  if (phrase.empty()) phrase = "<unknown status code>";
  // {:03} pads the number to three digits, so 7 prints as "007".
  return fmt::format("{:03} {}", status, phrase);
}

Error audio_fetch_status_error(std::uint16_t status) {
  const FetchErrorRow& row = row_of(AudioFetchError::kStatusCode);
  // The status also goes in as a third argument, which the test shows makes the diagnostic
  // StatusCode(404) rather than plain StatusCode.
  return Error(row.kind, std::make_unique<ComponentError>(
                             row.variant, fmt::format("{} {}", row.text, http_status_text(status)),
                             std::to_string(status)));
}

float seconds_f32(std::chrono::nanoseconds duration) {
  // The duration is split before conversion, so a large nanosecond count never becomes one float:
  // 1500 ms gives 1 + 500000000 / 1e9 = 1.5.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(duration);
  const auto fraction = duration - whole;
  return static_cast<float>(whole.count()) + static_cast<float>(fraction.count()) / 1e9f;
}

std::uint64_t saturating_u64(float value) {
  // A negated comparison, so NaN (false for every comparison) lands here with zero and the
  // negatives.
  if (!(value > 0.0f)) return 0;
  // 2^64 is exact in a float; every float below it converts exactly.
  if (value >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  // Here the value is in (0, 2^64), and the cast truncates: 80000.5 gives 80000.
  return static_cast<std::uint64_t>(value);
}

}  // namespace qs
