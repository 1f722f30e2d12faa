#include "playback/fetch/streamed_file_shared.h"

namespace qs {

void StreamedFileShared::notify_changed() {
  ++changes_;
  download_condition_.notify_all();
}

bool StreamedFileShared::wait_for_change(std::chrono::nanoseconds timeout) {
  const std::uint64_t seen = changes_;
  return download_condition_.wait_for(status_mutex, timeout,
                                      [this, seen]() QUORVANE_REQUIRES(status_mutex) { return changes_ != seen; });
}

std::chrono::nanoseconds StreamedFileShared::ping_time() const {
  const std::uint64_t milliseconds = ping_time_ms();
  if (milliseconds == 0) return params.initial_ping_estimate;
  return std::chrono::milliseconds(milliseconds);
}

}  // namespace qs
