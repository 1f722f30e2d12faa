// The wait that a 429 answer asks for.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "session/http/http_message.h"

namespace qs {

// The longest wait a service may ask for; a 429 asking for longer is not
// waited out.
inline constexpr std::chrono::milliseconds kMaxRateLimitWait{10'000};

// The wait from the first present of "X-RateLimit-Next" (an RFC 3339 instant),
// "Fastly-RateLimit-Reset" (Unix milliseconds) and "Retry-After" (seconds; the
// HTTP-date form is not accepted), relative to `now_ms` (Unix milliseconds).
// The first header present decides even when its value is unusable. A wait
// outside 0..10 s gives nullopt and the debug line "Waiting N seconds would
// exceed 10 second limit".
std::optional<std::chrono::milliseconds> rate_limit_delay(const HttpHeaders& headers,
                                                          std::int64_t now_ms);

}  // namespace qs
