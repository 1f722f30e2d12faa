// A service session that answers from a script: per operation an answer, a
// failure of a given kind, a wait on the runtime's clock first, or no answer
// at all (a wait that ends only by cancellation). It counts its calls and the
// requests in flight, and its state (ended, ping age, attributes, user) is set
// by the test.
//
// Threading: every member may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "engine/services.h"
#include "engine/testkit/in_flight.h"

namespace qs::testkit {

// What one scripted operation does. Without `error` it answers `answer`.
template <typename T>
struct FakeReply {
  T answer{};
  std::optional<ErrorKind> error;
  std::chrono::milliseconds delay{0};
  bool hang = false;
};

// Waits `delay` (or for ever when `hang`) on the awaiting coroutine's
// executor; cancellation ends the wait with an exception.
asio::awaitable<void> fake_wait(std::chrono::milliseconds delay, bool hang);

class FakeSession final : public ServiceSession {
 public:
  enum Operation { kConnect, kContext, kRootlist, kRadio, kClientToken, kLogin5, kOperationCount };

  // Connects, hands out tokens and answers empty contexts, lists and radios.
  FakeSession();

  // Scripts; a context answer may also be given per URI text.
  void script_connect(FakeReply<bool> reply);
  // Replies for the coming connections, in order, before the script above.
  void script_connects(std::vector<FakeReply<bool>> replies);
  // Run after each connection that succeeds (the access point's reports).
  void on_connected(std::function<void()> action);
  void script_context(FakeReply<Context> reply);
  void script_context_for(const std::string& uri, FakeReply<Context> reply);
  void script_rootlist(FakeReply<std::string> reply);
  void script_radio(FakeReply<std::string> reply);
  void script_client_token(FakeReply<std::string> reply);
  void script_login5(FakeReply<std::string> reply);

  // State the engine reads.
  void set_invalid(bool invalid) { invalid_ = invalid; }
  void set_ms_since_last_ping(std::uint64_t ms) { ping_ms_ = ms; }
  // `value` is reported from `after` from now on (none: never).
  void set_user_attribute(const std::string& name, std::optional<std::string> value,
                          std::chrono::milliseconds after = std::chrono::milliseconds(0));
  void set_user(std::string username, std::string country, std::vector<std::uint8_t> auth_data);

  // Observations.
  int calls(Operation operation) const { return calls_[operation].load(); }
  int in_flight() const { return in_flight_.now(); }
  int most_in_flight() const { return in_flight_.most(); }
  int shutdowns() const { return shutdowns_.load(); }
  std::vector<Credentials> connect_credentials() const;
  std::vector<std::string> context_uris() const;

  asio::awaitable<Result<void>> connect(Credentials credentials) override;
  bool is_invalid() const override { return invalid_.load(); }
  std::uint64_t ms_since_last_ping() const override { return ping_ms_.load(); }
  std::optional<std::string> user_attribute(std::string_view name) const override;
  std::vector<std::uint8_t> auth_data() const override;
  std::string username() const override;
  std::string country() const override;
  void shutdown() override;
  asio::awaitable<Result<Context>> get_context(std::string uri) override;
  asio::awaitable<Result<std::string>> get_rootlist(std::uint32_t start,
                                                    std::optional<std::uint32_t> length) override;
  asio::awaitable<Result<std::string>> get_radio_for_track(SpotifyUri seed) override;
  asio::awaitable<Result<std::string>> client_token() override;
  asio::awaitable<Result<std::string>> login5_access_token() override;
  // None: the engine's doubles of the player and the records never ask for it.
  std::shared_ptr<PlaybackSession> playback() override { return nullptr; }

 private:
  template <typename T>
  asio::awaitable<Result<T>> perform(Operation operation, FakeReply<T> reply);
  // A copy of a script, taken under the lock.
  template <typename T>
  FakeReply<T> scripted(FakeReply<T> FakeSession::*script) const {
    quorvane::MutexLock lock(mutex_);
    return this->*script;
  }

  std::atomic<bool> invalid_{false};
  std::atomic<std::uint64_t> ping_ms_{0};
  std::atomic<int> calls_[kOperationCount] = {};
  InFlight in_flight_;
  std::atomic<int> shutdowns_{0};

  mutable quorvane::Mutex mutex_;
  FakeReply<bool> connect_ QUORVANE_GUARDED_BY(mutex_);
  std::deque<FakeReply<bool>> connects_ QUORVANE_GUARDED_BY(mutex_);
  std::function<void()> on_connected_ QUORVANE_GUARDED_BY(mutex_);
  FakeReply<Context> context_ QUORVANE_GUARDED_BY(mutex_);
  std::map<std::string, FakeReply<Context>> context_for_ QUORVANE_GUARDED_BY(mutex_);
  FakeReply<std::string> rootlist_ QUORVANE_GUARDED_BY(mutex_);
  FakeReply<std::string> radio_ QUORVANE_GUARDED_BY(mutex_);
  FakeReply<std::string> client_token_ QUORVANE_GUARDED_BY(mutex_);
  FakeReply<std::string> login5_ QUORVANE_GUARDED_BY(mutex_);
  struct Attribute {
    std::string value;
    std::chrono::steady_clock::time_point from;
  };
  std::map<std::string, Attribute, std::less<>> attributes_ QUORVANE_GUARDED_BY(mutex_);
  std::string username_ QUORVANE_GUARDED_BY(mutex_) = "fake-user";
  std::string country_ QUORVANE_GUARDED_BY(mutex_) = "SE";
  std::vector<std::uint8_t> auth_data_ QUORVANE_GUARDED_BY(mutex_);
  std::vector<Credentials> connect_credentials_ QUORVANE_GUARDED_BY(mutex_);
  std::vector<std::string> context_uris_ QUORVANE_GUARDED_BY(mutex_);
};

}  // namespace qs::testkit
