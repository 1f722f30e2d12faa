// The script runtime's C types as the launcher sees them across the library boundary.
#pragma once

#include <cstdint>

namespace quorvane::launcher {

using RubyValue = std::uintptr_t;  // the runtime's object reference (VALUE)
using RubyId = std::uintptr_t;     // the runtime's symbol number (ID)
using RubyLong = long;             // string lengths: the runtime's `long`

// rb_errinfo values that mean "no exception object" (false and nil).
inline constexpr RubyValue kRubyFalse = 0;
inline constexpr RubyValue kRubyNil = 8;

}  // namespace quorvane::launcher
