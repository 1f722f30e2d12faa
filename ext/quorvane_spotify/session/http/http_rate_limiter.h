// The HTTP client's per-domain request budget: a keyed cell-rate limiter
// (generic cell rate algorithm). Each domain may take a burst of 300 requests,
// then one more every 100 ms. It never sleeps: a request over budget is refused
// with the time until the next free cell.
//
// Threading: `check` may be called from any thread; one mutex guards the map.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/mutex.h"

namespace qs {

// The budget key of a host: its last two labels ("api.example.com" and
// "cdn.example.com" share "example.com"); the whole host when it has fewer.
std::string_view rate_limit_domain_key(std::string_view host);

class DomainRateLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::nanoseconds kEmissionInterval = std::chrono::milliseconds(100);
  static constexpr std::int64_t kBurst = 300;
  // How far the theoretical arrival time may run ahead of now: (burst - 1) x T.
  static constexpr std::chrono::nanoseconds kTolerance = (kBurst - 1) * kEmissionInterval;

  // The clock is read once here (the limiter's start) and once per check,
  // under the limiter's lock.
  explicit DomainRateLimiter(Clock clock = std::chrono::steady_clock::now);

  // Takes a cell of `key`'s budget: nullopt when the request may go, else the
  // wait until a cell becomes free (the key's state is then unchanged).
  std::optional<std::chrono::nanoseconds> check(std::string_view key);

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
  };

  Clock clock_;
  std::chrono::steady_clock::time_point start_;
  quorvane::Mutex mutex_;
  // Theoretical arrival time of each key, in nanoseconds since start_.
  std::unordered_map<std::string, std::int64_t, KeyHash, std::equal_to<>> arrival_times_ QUORVANE_GUARDED_BY(mutex_);
};

}  // namespace qs
