// The browser's redirect request as the listener reads it: only its request
// line ("GET /login?code=…&state=… HTTP/1.1"), headers and body unread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "session/oauth/oauth_error.h"
#include "session/oauth/redirect_url.h"

namespace qs::oauth {

// The longest request line read, its line break included.
inline constexpr std::size_t kMaxRequestLine = 8192;

// The second white-space separated token of the line (the request target).
std::optional<std::string_view> request_target(std::string_view line);

// The code of a request line: ListenerParseFailed without a target; else the
// target after "http://localhost", read by `extract_code`.
Result<RedirectParameters> code_from_request_line(std::string_view line);

}  // namespace qs::oauth
