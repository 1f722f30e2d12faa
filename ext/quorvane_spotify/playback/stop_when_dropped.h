// A stop source whose stop is requested when its holder drops it: a loaded
// track holds the stop of the load that opened its file, which the file
// watches, so dropping the track ends the file's download at once.
//
// Threading: one thread at a time, like its holder; the stop's callbacks run
// on the thread that drops it.
#pragma once

#include <stop_token>
#include <utility>

namespace qs {

class StopWhenDropped {
 public:
  StopWhenDropped() = default;
  explicit StopWhenDropped(std::stop_source source) : source_(std::move(source)) {}
  StopWhenDropped(StopWhenDropped&& other) noexcept = default;
  StopWhenDropped& operator=(StopWhenDropped&& other) noexcept {
    if (this != &other) {
      source_.request_stop();
      source_ = std::move(other.source_);
    }
    return *this;
  }
  StopWhenDropped(const StopWhenDropped&) = delete;
  StopWhenDropped& operator=(const StopWhenDropped&) = delete;
  ~StopWhenDropped() { source_.request_stop(); }

 private:
  std::stop_source source_{std::nostopstate};  // without a stop state once moved from
};

}  // namespace qs
