// The session's life as the dispatcher drives it: the check before a command,
// the connection (with the browser login when allowed), the end of a session
// and the removal of the stored credentials at logout.
//
// Threading: called only by the command in progress, on the engine's runtime.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/engine_runtime.h"
#include "engine/session_slot.h"

namespace qs {

struct EngineContext;

// What a replaced session resumes: the current item where it was read to, the
// current item at a given position, or nothing.
struct ResumeMode {
  enum class Kind : std::uint8_t { kCurrent, kAt, kNone };
  Kind kind = Kind::kCurrent;
  std::uint32_t position_ms = 0;  // for kAt

  static ResumeMode current() { return {Kind::kCurrent, 0}; }
  static ResumeMode at(std::uint32_t position_ms) { return {Kind::kAt, position_ms}; }
  static ResumeMode none() { return {Kind::kNone, 0}; }
  bool operator==(const ResumeMode&) const = default;
};

// The answer of the check before a command.
struct [[nodiscard]] SessionCheck {
  enum class Outcome : std::uint8_t { kUsable, kReestablished, kFailed };
  Outcome outcome = Outcome::kUsable;
  std::string error;  // for kFailed

  static SessionCheck usable() { return {Outcome::kUsable, {}}; }
  static SessionCheck reestablished() { return {Outcome::kReestablished, {}}; }
  static SessionCheck failed(std::string error) { return {Outcome::kFailed, std::move(error)}; }
};

// Success, or the error text of a failed connection ("notloggedin",
// "rejected", "nopremium", "Connection: …", "OAuth: …" and the like).
struct [[nodiscard]] ConnectOutcome {
  std::optional<std::string> error;

  static ConnectOutcome success() { return {}; }
  static ConnectOutcome failure(std::string error) { return {std::move(error)}; }
  bool ok() const { return !error; }
};

class SessionLifecycle {
 public:
  virtual ~SessionLifecycle() = default;
  // Usable (nothing done), re-established (a new session was connected just
  // now) or an error text ("not logged in to Spotify", a connection's text).
  virtual asio::awaitable<SessionCheck> ensure_session(ResumeMode mode, SessionSlot& slot) = 0;
  // Connects a new session with the stored credentials (or, when allowed, a
  // browser login); on success it replaces the slot's pair and sets the login
  // state, on failure the slot keeps its pair.
  virtual asio::awaitable<ConnectOutcome> connect_session(ResumeMode mode, SessionSlot& slot,
                                                          bool browser_allowed) = 0;
  // Ends the slot's session and player and leaves the slot empty.
  virtual void drop_session(SessionSlot& slot) = 0;
  // Removes the stored credentials; counts the change when some were stored.
  virtual void clear_stored_credentials() = 0;
  // Whether reusable credentials are stored. Any thread.
  virtual bool has_stored_credentials() const = 0;
};

class BrowserLogin;
class StoredCredentials;

// What the session's life works with besides the engine: the stored
// credentials, the browser login and the starter of the thread that releases
// a replaced player. The library's own by default.
struct SessionLifecycleParts {
  StoredCredentials* credentials = nullptr;
  BrowserLogin* browser = nullptr;
  ThreadStarter start_thread = start_system_thread;
};

// The library's implementation, over the library's parts or the given ones.
std::unique_ptr<SessionLifecycle> make_session_lifecycle(EngineContext& context);
std::unique_ptr<SessionLifecycle> make_session_lifecycle(EngineContext& context, SessionLifecycleParts parts);

}  // namespace qs
