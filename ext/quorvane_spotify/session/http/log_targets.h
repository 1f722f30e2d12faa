// The log target of the HTTP client and its rate-limit waits.
#pragma once

#include <string_view>

namespace qs {

inline constexpr std::string_view kHttpClientLogTarget = "brackmoor_core::http_client";

}  // namespace qs
