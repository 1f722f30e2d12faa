// The browser login: the user signs in to the service in the system's browser
// (authorization code with PKCE, done by the OAuth client); the service
// redirects the browser to the client's listener on 127.0.0.1:5588, and the
// access token becomes credentials of type 3 (no name), good for one
// connection and never stored. The token is a secret: nothing here logs it.
//
//   BrowserLoginResult login = co_await browser_login().run(context);
//
// A waiting login ends with the token, with the client's failure ("OAuth
// client: {}" when it cannot be built, "OAuth: {}" otherwise), with "OAuth
// task: {}" when the blocking job itself fails, with "OAuth: no login in the
// browser" at the time limit, or at once with "OAuth: cancelled by the user"
// after `cancel`. A cancel reaches the listener by a loopback request without
// a code; since the client may bind its port only after the cancel, the
// request is repeated every 50 ms for up to 1 s while the client still runs.
//
// Threading: `run` on the engine's runtime, one login at a time (the engine
// handles one command at a time); its blocking part runs on the runtime's pool
// for blocking work. The other members may be called from any thread.
#pragma once

#include <asio/awaitable.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "engine/services.h"
#include "session/base/mutex.h"
#include "session/ids/credentials.h"

namespace qs {

struct EngineContext;

inline constexpr std::string_view kLoginRedirectUri = "http://127.0.0.1:5588/login";
inline constexpr std::uint16_t kLoginPort = 5588;
inline constexpr std::array<std::string_view, 5> kLoginScopes = {
    "streaming", "user-read-playback-state", "user-read-currently-playing", "playlist-read-private",
    "user-library-read"};
// Shown in the browser after the sign-in unless the application set a page.
inline constexpr std::string_view kBuiltInLoginPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Quorvane</title></head><body>"
    "<h1>Quorvane is connected to Spotify.</h1><p>You can close this window.</p></body></html>";
// Reaches the listener in place of the browser's redirect; it carries no code.
inline constexpr std::string_view kLoginCancelRequest = "GET /login?error=cancelled HTTP/1.0\r\n\r\n";

using BrowserLoginResult = tl::expected<Credentials, std::string>;

class BrowserLogin {
 public:
  // Repeats of the cancel request while the client runs, and the longest wait
  // for one loopback connection.
  static constexpr std::chrono::milliseconds kCancelRepeat{50};
  static constexpr std::chrono::milliseconds kCancelRepeatLimit{1000};
  static constexpr std::chrono::milliseconds kCancelConnectLimit{200};

  // The whole login, at most the engine's browser login limit.
  asio::awaitable<BrowserLoginResult> run(EngineContext& context);

  // The application's page; empty or blank selects the built-in one. A login
  // under way keeps the page it started with.
  void set_page(std::string html);
  // The page for the next login: the application's, untrimmed, unless blank.
  std::string page() const;

  // Ends the login under way, if any; otherwise opens no connection. Blocks
  // for at most one loopback connection.
  void cancel();
  bool in_progress() const { return in_progress_.load(); }

  // A sign-in address for the application to open; nothing fills it on the
  // desktop, where the OAuth client opens the browser itself.
  std::optional<std::string> take_pending_url();

 private:
  struct Attempt;

  asio::awaitable<void> repeat_cancel(std::shared_ptr<Attempt> attempt, std::chrono::milliseconds first_delay);
  // A newer login has started.
  bool superseded(const std::shared_ptr<Attempt>& attempt) const;

  // Each lock is a leaf, held only to copy or replace its field.
  mutable Mutex page_mutex_;
  std::string page_ QS_GUARDED_BY(page_mutex_);
  mutable Mutex attempt_mutex_;
  std::shared_ptr<Attempt> attempt_ QS_GUARDED_BY(attempt_mutex_);
  Mutex pending_url_mutex_;
  std::optional<std::string> pending_url_ QS_GUARDED_BY(pending_url_mutex_);
  std::atomic<bool> in_progress_{false};
};

// The OAuth flow itself, blocking: builds the client for the desktop client
// id, the redirect address, the scopes and `page`, and waits for the token.
BrowserLoginResult run_browser_login(OAuthService& oauth, std::string page);

// Sends the cancel request to the listener's port, ignoring every failure.
asio::awaitable<void> send_login_cancel_request();

// The library's browser login; created on first use and never destroyed.
BrowserLogin& browser_login();

}  // namespace qs
