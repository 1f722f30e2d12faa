// The log target of the CDN's download URLs.
#pragma once

#include <string_view>

namespace qs {

inline constexpr std::string_view kCdnUrlLogTarget = "brackmoor_core::cdn_url";

}  // namespace qs
