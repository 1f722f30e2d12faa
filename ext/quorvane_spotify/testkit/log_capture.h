// A log sink for tests: installs itself for its lifetime and keeps every
// record it receives.
#pragma once

#include <string>
#include <vector>

#include "base/logging.h"
#include "common/mutex.h"

namespace qs::testkit {

struct LogRecord {
  LogLevel level;
  std::string target;
  std::string message;
  bool operator==(const LogRecord&) const = default;
};

class LogCapture final : public LogSink {
 public:
  explicit LogCapture(LogLevel max_level = LogLevel::kTrace);
  ~LogCapture() override;
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void write(LogLevel level, std::string_view target, std::string_view message) override;

  std::vector<LogRecord> records() const;
  // The messages written under `target`, in order.
  std::vector<std::string> messages(std::string_view target) const;

 private:
  mutable quorvane::Mutex mutex_;
  std::vector<LogRecord> records_ QUORVANE_GUARDED_BY(mutex_);
  LogSink* previous_;
};

}  // namespace qs::testkit
