// The log target of the cache.
#pragma once

#include <string_view>

namespace qs {

inline constexpr std::string_view kCacheLogTarget = "brackmoor_core::cache";

}  // namespace qs
