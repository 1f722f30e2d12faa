// The short state words that cross the C interface.
#pragma once

#include <string>
#include <string_view>

namespace qs {

// The engine's login state; only Failed carries a reason, which goes to the log
// and never to the host.
struct LoginState {
  enum class Kind { kLoggedOut, kLoggingIn, kOk, kNoPremium, kFailed };
  Kind kind = Kind::kLoggedOut;
  std::string failure_reason;  // for kFailed, e.g. "runtime", "rejected"
};

// "loggedout", "loggingin", "ok", "nopremium" or "failed".
std::string_view login_state_word(const LoginState& state);

// A stream's own state text (PcmFeed::state).
inline constexpr std::string_view kStreamInit = "init";
inline constexpr std::string_view kStreamOk = "ok";
inline constexpr std::string_view kStreamFinished = "finished";
inline constexpr std::string_view kStreamUnavailable = "unavailable";

// The now-playing state: "" before anything was opened, then these.
inline constexpr std::string_view kNowPlayingLoading = "loading";
inline constexpr std::string_view kNowPlayingPlaying = "playing";
inline constexpr std::string_view kNowPlayingPaused = "paused";
inline constexpr std::string_view kNowPlayingFinished = "finished";
inline constexpr std::string_view kNowPlayingUnavailable = "unavailable";

}  // namespace qs
