// The browser login: the user signs in to the service in the system's browser
// (authorization code with PKCE, done by the OAuth client); the service
// redirects the browser to the client's listener on 127.0.0.1:5588, and the
// access token becomes credentials of type 3 (no name), good for one
// connection and never stored. The token is a secret: nothing here logs it.
//
//   BrowserLoginResult login = co_await browser_login().run(context);
//
// A waiting login ends with the token, with the client's failure (Unavailable,
// "OAuth client: {}" when it cannot be built, "OAuth: {}" otherwise), with
// "OAuth task: {}" (Internal) when the blocking job itself fails, with "OAuth:
// no login in the browser" (DeadlineExceeded) at the time limit, or at once
// after `cancel` with "OAuth: " and the OAuth client's message for the cancel
// request (Cancelled). A cancel stops the login's own client (its wait ends
// and it binds the port no more, even when it had not bound it yet) and sends
// the listener a loopback request without a code; no request of a cancelled
// login goes to the port after `cancel` returns. A new login starts its client
// once the previous login's client has returned, so that the two never contend
// for the port (at most `kPortHandOverLimit`; a stopped client returns at once).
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
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "common/mutex.h"
#include "engine/services.h"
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

using BrowserLoginResult = Result<Credentials>;

class BrowserLogin {
 public:
  // The longest wait for the cancel's loopback connection, and for the
  // previous login's client to return before the next one starts.
  static constexpr std::chrono::milliseconds kCancelConnectLimit{200};
  static constexpr std::chrono::milliseconds kPortHandOverLimit{5000};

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
  class ClientRun;

  // Each lock is a leaf, held only to copy or replace its fields.
  mutable quorvane::Mutex page_mutex_;
  std::string page_ QUORVANE_GUARDED_BY(page_mutex_);
  mutable quorvane::Mutex attempt_mutex_;
  std::shared_ptr<Attempt> attempt_ QUORVANE_GUARDED_BY(attempt_mutex_);
  // The latest login's client, kept past the login's end: after a cancel or
  // the time limit it may still be returning.
  std::shared_ptr<ClientRun> last_client_ QUORVANE_GUARDED_BY(attempt_mutex_);
  quorvane::Mutex pending_url_mutex_;
  std::optional<std::string> pending_url_ QUORVANE_GUARDED_BY(pending_url_mutex_);
  std::atomic<bool> in_progress_{false};
};

// The OAuth flow itself, blocking: builds the client for the desktop client
// id, the redirect address, the scopes and `page`, and waits for the token or
// for `stop`.
BrowserLoginResult run_browser_login(OAuthService& oauth, std::string page, std::stop_token stop = {});

// Sends the cancel request to the listener's port, ignoring every failure.
asio::awaitable<void> send_login_cancel_request();

// The library's browser login; created on first use and never destroyed.
BrowserLogin& browser_login();

}  // namespace qs
