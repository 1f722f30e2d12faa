// The script runtime's C types as the launcher sees them across the library boundary.
#pragma once

#include <cstdint>

namespace quorvane::launcher {

using RubyValue = std::uintptr_t;  // the runtime's object reference (VALUE)
using RubyId = std::uintptr_t;     // the runtime's symbol number (ID)
using RubyLong = long;             // string lengths: the runtime's `long`

// The runtime's false, nil and true (rb_errinfo gives false or nil for "no exception").
inline constexpr RubyValue kRubyFalse = 0;
inline constexpr RubyValue kRubyNil = 8;
inline constexpr RubyValue kRubyTrue = 20;

}  // namespace quorvane::launcher
