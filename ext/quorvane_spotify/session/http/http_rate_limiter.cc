#include "session/http/http_rate_limiter.h"

#include <algorithm>

namespace qs {

std::string_view rate_limit_domain_key(std::string_view host) {
  const size_t last_dot = host.rfind('.');
  if (last_dot == std::string_view::npos || last_dot == 0) return host;
  const size_t previous_dot = host.rfind('.', last_dot - 1);
  if (previous_dot == std::string_view::npos) return host;
  return host.substr(previous_dot + 1);
}

DomainRateLimiter::DomainRateLimiter(Clock clock) : clock_(std::move(clock)), start_(clock_()) {}

std::optional<std::chrono::nanoseconds> DomainRateLimiter::check(std::string_view key) {
  const std::int64_t interval = kEmissionInterval.count();
  const std::int64_t tolerance = kTolerance.count();

  quorvane::MutexLock lock(mutex_);
  // Read under the lock, so the checks take their cells in the order of their
  // times: a time read before another thread's check took its (later) cell
  // would find the budget ahead of it and be refused.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_() - start_).count();
  auto entry = arrival_times_.find(key);
  const std::int64_t arrival = entry == arrival_times_.end() ? now : entry->second;
  if (now < arrival - tolerance) return std::chrono::nanoseconds(arrival - tolerance - now);
  const std::int64_t next = std::max(arrival, now) + interval;
  if (entry == arrival_times_.end()) {
    arrival_times_.emplace(std::string(key), next);
  } else {
    entry->second = next;
  }
  return std::nullopt;
}

}  // namespace qs
