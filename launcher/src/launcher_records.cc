/*
 * Appends timestamped log and trace records to the files named by the current launcher options,
 * and each record opens, writes and closes its file. The writers read the options on every call
 * and do nothing while their path is empty. Trace records also carry the time elapsed since this
 * file's static initialisation. Until SwallowRecordFailures is called, a failure to create the
 * record folder reaches the caller; after that it is dropped.
 */
#include "src/launcher_records.h"

#include <cstdio>
#include <fstream>

#include "platform/platform.h"
#include "src/file_system_error.h"
#include "src/launcher_failure.h"
#include "src/launcher_options.h"

namespace quorvane::launcher {
namespace {

namespace fs = std::filesystem;

const std::chrono::steady_clock::time_point kStartInstant = std::chrono::steady_clock::now();
bool g_swallow_record_failures = false;  // main thread only

std::string FormatLocalTime(const std::tm& local_time) {
  char buffer[64];
  // The timestamp is far shorter than the 64-byte buffer, so the returned length covers the whole
  // text.
  size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local_time);
  return std::string(buffer, length);
}

std::tm LocalNow() { return SystemPlatform().LocalTime(std::time(nullptr)); }

template <typename Write>
void WriteGuarded(Write write) {
  if (!g_swallow_record_failures) {
    write();
    return;
  }
  try {
    write();
  } catch (const LauncherFailure&) {
  }
}

}  // namespace

std::string FormatLogRecord(const std::tm& local_time, std::string_view text) {
  std::string record = FormatLocalTime(local_time);
  record += '\n';
  record += text;
  record += '\n';
  return record;
}

std::string FormatTraceRecord(const std::tm& local_time, std::chrono::nanoseconds elapsed,
                              std::string_view text) {
  char milliseconds[64];
  // Nanoseconds are divided by 1e6 and printed with two decimals, so 412'070'000 ns gives "
  // +412.07ms ".
  std::snprintf(milliseconds, sizeof milliseconds, " +%.2fms ", static_cast<double>(elapsed.count()) / 1000000.0);
  std::string record = FormatLocalTime(local_time);
  record += milliseconds;
  record += text;
  record += '\n';
  return record;
}

void AppendRecord(const fs::path& path, std::string_view bytes) {
  CreateDirectories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::app);
  // A file that cannot be opened is skipped silently; only folder creation can throw.
  if (!file) return;
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void AppendLauncherLog(std::string_view text) {
  const fs::path& path = CurrentLauncherOptions().log_path;
  if (path.empty()) return;
  WriteGuarded([&] { AppendRecord(path, FormatLogRecord(LocalNow(), text)); });
}

void AppendTrace(std::string_view text) {
  const fs::path& path = CurrentLauncherOptions().trace_path;
  if (path.empty()) return;
  // The elapsed time is taken before formatting and before the folder and file are touched.
  const std::chrono::nanoseconds elapsed = ElapsedSinceStart();
  WriteGuarded([&] { AppendRecord(path, FormatTraceRecord(LocalNow(), elapsed, text)); });
}

void SwallowRecordFailures() { g_swallow_record_failures = true; }

std::chrono::nanoseconds ElapsedSinceStart() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - kStartInstant);
}

}  // namespace quorvane::launcher
