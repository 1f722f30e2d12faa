// The session's life as the dispatcher drives it: the check before a command,
// the connection (with the browser login when allowed), the end of a session
// and the removal of the stored credentials at logout.
//
// Threading: called only by the command in progress, on the engine's runtime.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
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

// What the check before a command found: the session usable as it was, or a
// new one connected just now.
enum class SessionReadiness : std::uint8_t { kUsable, kReestablished };

// The check's answer; a failure's cause is the text the log shows (that of
// kNothingStored below, or of the connection's failure).
using SessionCheck = Result<SessionReadiness>;

// A failure known in advance, by kind and text; copyable, unlike the Error it
// makes, so that constants and tables of cases can hold it. The named failures
// below carry an identity of their own in the Error they make, and are told
// apart by it alone: a lower layer's failure of the same kind, even of the
// same text, passed through the connection is none of them.
struct KnownFailure {
  enum class Identity : std::uint8_t { kNone, kNothingStored, kNotLoggedIn, kRejected, kNoPremium };

  ErrorKind kind;
  std::string_view text;
  Identity identity = Identity::kNone;  // kNone: described by kind and text only

  Error error() const;
  // Whether `error` is this named failure (never for kNone).
  bool matches(const Error& error) const;
};

// The check's failure when no credentials are stored: it tries no connection.
inline constexpr KnownFailure kNothingStored{ErrorKind::kUnauthenticated, "not logged in to Spotify",
                                             KnownFailure::Identity::kNothingStored};

// The failures of a connection that set the login state themselves.
inline constexpr KnownFailure kNotLoggedIn{ErrorKind::kUnauthenticated, "notloggedin",
                                           KnownFailure::Identity::kNotLoggedIn};
inline constexpr KnownFailure kRejected{ErrorKind::kPermissionDenied, "rejected", KnownFailure::Identity::kRejected};
inline constexpr KnownFailure kNoPremium{ErrorKind::kFailedPrecondition, "nopremium",
                                         KnownFailure::Identity::kNoPremium};

// Success, or the connection's failure, whose cause is the text the log and a
// failed login state show ("rejected", "Connection: …", "OAuth: …").
using ConnectOutcome = Result<void>;

class SessionLifecycle {
 public:
  virtual ~SessionLifecycle() = default;
  // Usable (nothing done), re-established (a new session was connected just
  // now) or a failure (nothing stored, or the connection's failure).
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
