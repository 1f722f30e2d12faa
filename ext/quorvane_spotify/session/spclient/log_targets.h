// The log target of the service API client.
#pragma once

#include <string_view>

namespace qs {

inline constexpr std::string_view kSpClientLogTarget = "brackmoor_core::spclient";

}  // namespace qs
