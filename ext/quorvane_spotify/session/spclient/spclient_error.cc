#include "session/spclient/spclient_error.h"

#include <fmt/format.h>

namespace qs {
namespace {

struct SpClientErrorRow {
  SpClientError error;
  std::string_view variant;
  std::string_view text;  // "{}" takes the entry's name
};

constexpr SpClientErrorRow kSpClientErrors[] = {
    // An answer that had to hold something was empty.
    {SpClientError::kNoData, "NoData", "expected data but received none"},
    // A list or field of the answer that the caller reads was missing.
    {SpClientError::kExpectedEntry, "ExpectedEntry", "expected an entry to exist in {}"},
};

}  // namespace

Error spclient_error(SpClientError error, std::string entry) {
  for (const auto& row : kSpClientErrors) {
    if (row.error != error) continue;
    std::optional<std::string> payload;
    if (error == SpClientError::kExpectedEntry) payload = debug_quote(entry);
    return Error(ErrorKind::kFailedPrecondition,
                 std::make_unique<ComponentError>(row.variant, fmt::format(fmt::runtime(row.text), entry),
                                                  std::move(payload)));
  }
  return Error(ErrorKind::kInternal, "unknown service API error");
}

}  // namespace qs
