// The launcher log and trace files: one record per call, the file opened for
// appending and closed again each time, so records of the scripts interleave.
#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::launcher {

// "%Y-%m-%d %H:%M:%S\n" + text + "\n".
std::string FormatLogRecord(const std::tm& local_time, std::string_view text);
// "%Y-%m-%d %H:%M:%S +" + milliseconds with two decimals + "ms " + text + "\n".
std::string FormatTraceRecord(const std::tm& local_time, std::chrono::nanoseconds elapsed,
                              std::string_view text);

// Appends bytes to `path`, creating its folder first (FileSystemFailure
// "create_directories" when that fails); a file that cannot be opened is skipped.
void AppendRecord(const std::filesystem::path& path, std::string_view bytes);

// The two writers; they do nothing while their path option is empty. They raise
// a folder-creation failure unless record failures are swallowed.
void AppendLauncherLog(std::string_view text);
void AppendTrace(std::string_view text);

// Once the runtime is initialised, a record that cannot be written must not stop
// the sequence before the runtime is cleaned up.
void SwallowRecordFailures();

// Time since the start instant, taken during static initialisation.
std::chrono::nanoseconds ElapsedSinceStart();

}  // namespace quorvane::launcher
