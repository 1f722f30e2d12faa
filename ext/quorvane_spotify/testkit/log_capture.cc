/*
 * Collects log records while a LogCapture exists. Construction installs it as the sink and keeps
 * the sink it replaced, destruction puts that one back, and write, records and messages share one
 * record list under a mutex.
 */
#include "testkit/log_capture.h"

namespace qs::testkit {

LogCapture::LogCapture(LogLevel max_level) : previous_(set_log_sink(this, max_level)) {}

LogCapture::~LogCapture() { set_log_sink(previous_); }

void LogCapture::write(LogLevel level, std::string_view target, std::string_view message) {
  quorvane::MutexLock lock(mutex_);
  records_.push_back({level, std::string(target), std::string(message)});
}

std::vector<LogRecord> LogCapture::records() const {
  quorvane::MutexLock lock(mutex_);
  // A copy is returned so the caller reads it without holding the lock while writers go on.
  return records_;
}

std::vector<std::string> LogCapture::messages(std::string_view target) const {
  quorvane::MutexLock lock(mutex_);
  std::vector<std::string> out;
  for (const auto& record : records_) {
    if (record.target == target) out.push_back(record.message);
  }
  return out;
}

}  // namespace qs::testkit
