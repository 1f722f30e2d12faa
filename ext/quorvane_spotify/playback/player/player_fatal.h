// The end of the process after the player finds its own state inconsistent:
// one error line, then exit status 1.
#pragma once

#include <string_view>

namespace qs {

// Where the fatal line goes besides the standard error stream: the host's own
// log, which the log facade does not reach.
using FatalLineWriter = void (*)(std::string_view line) noexcept;

// Replaces the writer; null leaves only the facade and the standard error
// stream. Safe from any thread.
void set_player_fatal_writer(FatalLineWriter writer) noexcept;

// Logs `text` at error level under the player's target, writes the line
// "[spotify] the player ends the process: <text>" to the standard error stream
// and hands it to the writer, and exits with status 1 at once, without
// unwinding or running exit handlers.
[[noreturn]] void player_fatal(std::string_view text) noexcept;

}  // namespace qs
