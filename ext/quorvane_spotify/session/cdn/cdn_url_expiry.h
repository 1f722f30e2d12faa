// When to stop using a CDN URL, read from the URL itself.
//
// The CDN writes the instant a URL stops working (seconds since the epoch)
// into its query in one of four layouts, tried in this order:
//   verify=<seconds>-<signature>
//   __token__=...exp=<seconds>~...        (the "exp=" part up to the next '~')
//   Expires=<seconds>~<signature>
//   <seconds>_<signature>  or  <seconds>  (the raw query up to its first '_')
// Parameters are read form-decoded; the first one with a key wins.
#pragma once

#include <optional>
#include <string_view>

#include "session/ids/date.h"

namespace qs {

// Five minutes before the instant `url` names, clamped at Date's earliest
// instant. `query` is the URL's raw query, absent when it has none.
// Absent when the URL names no instant that can be read (a warning under
// "brackmoor_core::cdn_url") or one that no Date holds (no log line).
std::optional<Date> cdn_url_expiry(std::string_view url, std::optional<std::string_view> query);

}  // namespace qs
