#include "base/logging.h"

#include "common/mutex.h"

namespace qs {
namespace {
std::atomic<LogSink*> g_sink{nullptr};
// Held shared while a record is written, exclusively while the sink changes:
// once set_log_sink returns, no thread is still inside the sink it removed,
// which its owner may then destroy.
quorvane::SharedMutex& sink_change() {
  static auto* mutex = new quorvane::SharedMutex();  // never destroyed: threads may log during exit
  return *mutex;
}
}  // namespace

namespace logging_detail {
std::atomic<int> g_max_level{0};

void write(LogLevel level, std::string_view target, std::string_view message) {
  quorvane::ReaderLock lock(sink_change());
  if (LogSink* sink = g_sink.load(std::memory_order_acquire)) sink->write(level, target, message);
}
}  // namespace logging_detail

LogSink::~LogSink() = default;

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::kError: return "ERROR";
    case LogLevel::kWarn: return "WARN";
    case LogLevel::kInfo: return "INFO";
    case LogLevel::kDebug: return "DEBUG";
    case LogLevel::kTrace: return "TRACE";
  }
  return "TRACE";
}

LogSink* set_log_sink(LogSink* sink, LogLevel max_level) {
  // Lower the level first so no record reaches a sink that is being removed.
  logging_detail::g_max_level.store(0, std::memory_order_release);
  quorvane::WriterLock lock(sink_change());
  LogSink* previous = g_sink.exchange(sink, std::memory_order_acq_rel);
  if (sink) logging_detail::g_max_level.store(static_cast<int>(max_level), std::memory_order_release);
  return previous;
}

}  // namespace qs
