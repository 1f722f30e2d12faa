// The end of the process after the player finds its own state inconsistent or
// its sink unable to stop: one error line, then exit status 1.
#pragma once

#include <string_view>

namespace qs {

// Logs `text` at error level under the player's target and exits with status
// 1 at once, without unwinding or running exit handlers.
[[noreturn]] void player_fatal(std::string_view text) noexcept;

}  // namespace qs
