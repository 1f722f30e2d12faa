#include "engine/base/log.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "common/mutex.h"
#include "base/platform/platform.h"

namespace qs {

namespace {

// The log path slot. `mutex` guards `path`, held only to copy or replace it.
// Created once and never destroyed: library threads may log during exit.
struct LogPathSlot {
  quorvane::Mutex mutex;
  std::optional<std::filesystem::path> path QUORVANE_GUARDED_BY(mutex);
};

LogPathSlot& log_path_slot() {
  static LogPathSlot& slot = *new LogPathSlot;
  return slot;
}

}  // namespace

void set_log_path(const std::filesystem::path& path) {
  LogPathSlot& slot = log_path_slot();
  quorvane::MutexLock lock(slot.mutex);
  slot.path = path;
}

void log_line(std::string_view message) noexcept {
  try {
    std::optional<std::filesystem::path> path;
    {
      LogPathSlot& slot = log_path_slot();
      quorvane::MutexLock lock(slot.mutex);
      path = slot.path;
    }
    // One buffer, one write: lines of concurrent writers never interleave.
    std::string line;
    line.reserve(message.size() + 1);
    line.append(message);
    line.push_back('\n');
    if (path) platform::append_to_file(*path, line);
    if (std::getenv("QUORVANE_SPOTIFY_DEBUG") != nullptr) platform::write_to_stderr(line);
  } catch (...) {
    // A line that cannot even be built is lost, like one that cannot be written.
  }
}

}  // namespace qs
