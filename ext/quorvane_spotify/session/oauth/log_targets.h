// The log target of the browser sign-in.
#pragma once

#include <string_view>

namespace qs {

inline constexpr std::string_view kOAuthLogTarget = "brackmoor_oauth";

}  // namespace qs
