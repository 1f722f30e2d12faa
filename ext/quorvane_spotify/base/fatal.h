// The end of the process after a broken invariant or exhausted memory.
#pragma once

#include <string_view>

namespace qs {

// Writes "[spotify] fatal: <what>" to the standard error stream and aborts.
[[noreturn]] void fatal(std::string_view what) noexcept;

}  // namespace qs
