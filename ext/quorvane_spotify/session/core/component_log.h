// The lines every session component writes when it is built and when it ends.
#pragma once

#include <string_view>

#include "base/logging.h"

namespace qs {

inline constexpr std::string_view kComponentTarget = "brackmoor::component";
// The target of the session's own lines.
inline constexpr std::string_view kSessionTarget = "brackmoor_core::session";

inline void log_component_new(std::string_view name) { QS_LOG_DEBUG(kComponentTarget, "new {}", name); }
inline void log_component_drop(std::string_view name) { QS_LOG_DEBUG(kComponentTarget, "drop {}", name); }

}  // namespace qs
