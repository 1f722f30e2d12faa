// The CDN's latest time-to-first-byte estimate for a session: the one the last
// download to measure stored, or the time of the last open's winning answer.
// An open reads it to tell a slow CDN from a silent URL.
//
//   session.cdn_first_byte_time()->set(std::chrono::milliseconds(120));
//   std::optional<std::chrono::milliseconds> measured = session.cdn_first_byte_time()->get();
//
// Threading: any thread; one atomic word that nothing needs consistent with
// anything else.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace qs {

class FirstByteTimeEstimate {
 public:
  // Nothing before the first estimate.
  std::optional<std::chrono::milliseconds> get() const {
    const std::int64_t milliseconds = milliseconds_.load(std::memory_order_relaxed);
    if (milliseconds == 0) return std::nullopt;
    return std::chrono::milliseconds(milliseconds);
  }
  // An estimate under a millisecond says nothing and is not kept.
  void set(std::chrono::milliseconds estimate) {
    if (estimate.count() > 0) milliseconds_.store(estimate.count(), std::memory_order_relaxed);
  }

 private:
  std::atomic<std::int64_t> milliseconds_{0};
};

}  // namespace qs
