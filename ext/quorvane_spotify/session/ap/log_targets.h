// The log targets of the access point's connection, socket and resolution.
#pragma once

#include <string_view>

namespace qs {

inline constexpr std::string_view kConnectionLogTarget = "brackmoor_core::connection";
inline constexpr std::string_view kSocketLogTarget = "brackmoor_core::socket";
inline constexpr std::string_view kApResolveLogTarget = "brackmoor_core::apresolve";

}  // namespace qs
