// Kept apart from base/logging.h on purpose: only the engine's own messages reach the qs_init log file.
// The library's log: one text file named by the host, and the standard error
// stream while QUORVANE_SPOTIFY_DEBUG is set. Lines carry no level and no time.
#pragma once

#include <filesystem>
#include <string_view>

namespace qs {

// Writes `message` plus "\n" as one line: to the log file whenever a path is
// set, to the standard error stream whenever QUORVANE_SPOTIFY_DEBUG exists
// (looked up for every line). The file is opened and closed for every line, so
// the host may delete or shrink it at any time; failures lose the line silently.
// Every message of the engine begins with "[spotify] ", written by the caller.
void log_line(std::string_view message) noexcept;

// Replaces the log path; called by qs_init with a non-empty path.
void set_log_path(const std::filesystem::path& path);

}  // namespace qs
