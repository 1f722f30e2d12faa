// Kept apart from engine/base/log.h on purpose: the layers below the engine log here, and the product installs no sink.
// The lower layers' log records: a target (the module path, such as
// "brackmoor_core::session"), a level and a message.
//
// The product installs no sink, so every record is dropped before its
// arguments are formatted; tests install a capturing sink. A disabled level
// costs one atomic load.
//
// Threading: the sink pointer and the maximum level are atomics; a sink must
// accept records from any thread and must outlive its installation.
#pragma once

#include <atomic>
#include <string_view>

#include <fmt/format.h>

namespace qs {

enum class LogLevel : int { kError = 1, kWarn = 2, kInfo = 3, kDebug = 4, kTrace = 5 };

std::string_view log_level_name(LogLevel level);  // "ERROR", "WARN", ...

class LogSink {
 public:
  virtual ~LogSink();
  virtual void write(LogLevel level, std::string_view target, std::string_view message) = 0;
};

// Installs a sink that receives every record up to `max_level`; null removes
// the sink. Returns the sink that was installed before.
LogSink* set_log_sink(LogSink* sink, LogLevel max_level = LogLevel::kTrace);

namespace logging_detail {
extern std::atomic<int> g_max_level;  // 0 while no sink is installed
void write(LogLevel level, std::string_view target, std::string_view message);
}  // namespace logging_detail

inline bool log_enabled(LogLevel level) {
  return static_cast<int>(level) <= logging_detail::g_max_level.load(std::memory_order_acquire);
}

template <typename... Args>
void log(LogLevel level, std::string_view target, fmt::format_string<Args...> format,
         Args&&... args) {
  if (!log_enabled(level)) return;
  logging_detail::write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace qs

// The macros also skip evaluating the arguments when the level is disabled.
#define QS_LOG(level, target, ...)                                              \
  do {                                                                          \
    if (::qs::log_enabled(level)) ::qs::log(level, target, __VA_ARGS__);        \
  } while (0)
#define QS_LOG_ERROR(target, ...) QS_LOG(::qs::LogLevel::kError, target, __VA_ARGS__)
#define QS_LOG_WARN(target, ...) QS_LOG(::qs::LogLevel::kWarn, target, __VA_ARGS__)
#define QS_LOG_INFO(target, ...) QS_LOG(::qs::LogLevel::kInfo, target, __VA_ARGS__)
#define QS_LOG_DEBUG(target, ...) QS_LOG(::qs::LogLevel::kDebug, target, __VA_ARGS__)
#define QS_LOG_TRACE(target, ...) QS_LOG(::qs::LogLevel::kTrace, target, __VA_ARGS__)
