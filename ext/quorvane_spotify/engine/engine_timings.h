// Every wait of the engine in one value, so that tests can run an engine of
// their own with shorter times. The library's engine uses the defaults. Texts
// that name a limit ("no answer after 8 s") always give the default's number.
#pragma once

#include <chrono>
#include <cstdint>

namespace qs {

struct EngineTimings {
  // An export waits for its reply in slices of this length, up to the limit.
  std::chrono::milliseconds reply_slice{40};
  std::chrono::milliseconds reply_limit{40000};
  // One service request of a query.
  std::chrono::milliseconds request_limit{8000};
  // One connection attempt, the account check after it and its polling step.
  std::chrono::milliseconds connect_limit{10000};
  std::chrono::milliseconds account_check_limit{5000};
  std::chrono::milliseconds account_check_poll{100};
  // A whole browser login.
  std::chrono::milliseconds browser_login_limit{300000};
  // How long a relative seek holds the stream's reads for its command: ample
  // for a loaded machine, short against a command that keeps the engine busy.
  std::chrono::milliseconds seek_read_hold{1000};

  // Thresholds compared with what the session and the player report; data,
  // not waits, so `scaled` leaves them alone.
  std::uint64_t silence_limit_ms = 100000;
  std::uint32_t seek_end_margin_ms = 2000;

  // The defaults with every wait multiplied by `factor` (at least 1 ms each).
  static EngineTimings scaled(double factor);
};

// The numbers the log lines give, whatever the timings in force.
inline constexpr int kRequestLimitSeconds = 8;
inline constexpr int kConnectLimitSeconds = 10;

}  // namespace qs
