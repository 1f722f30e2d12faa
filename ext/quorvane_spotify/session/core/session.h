// Session: the library's handle on one signed-in connection to the service.
//
// A Session is a shared handle: copies share one record, which ends with the
// last copy ("drop Session", then its members in declaration order). A
// SessionWeak does not keep the record alive; components and the connection's
// receiving task hold one.
//
//   Session session = Session::create(SessionConfig::default_config(), nullptr, runtime);
//   Result<void> connected = co_await session.connect(credentials, false);
//   if (session.is_invalid() || session.ms_since_last_ping() >= 100000) { /* replace it */ }
//
// The record holds the configuration, the user data the service reports, the
// HTTP client, the sending side of the outgoing packet queue (filled by
// connect) and the components, each built on first use: ApResolver,
// ChannelManager, MercuryManager, DealerManager, SpClient, TokenProvider,
// Login5Manager. A component's owner defines its getter with `component<T>`.
//
// Errors: connect reports the resolver's error, the last access point's error
// after six failed attempts, a refused login at once (PermissionDenied), and
// NotConnected (Unavailable, "Session is not connected") when the session was
// connected before or shut down meanwhile. send_packet reports NotConnected
// before connect and Internal "channel closed" once the sending task ended.
//
// Threading: every member may be called from any thread. The user data has one
// read-write lock, held only to copy or replace values; the last-packet time
// is a relaxed atomic. Component getters block while another thread builds the
// same component. Every asynchronous operation keeps a copy of the Session in
// its frame, so the record outlives it.
#pragma once

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/session_config.h"
#include "base/user_data.h"
#include "session/core/session_options.h"
#include "session/ids/credentials.h"

namespace qs {

class ApResolver;
class Cache;
class ChannelManager;
class DealerManager;
class HttpClient;
class Login5Manager;
class MercuryManager;
class SessionShared;
class SessionWeak;
class SpClient;

// The component slots, in the order the record ends them.
enum class ComponentSlot : std::size_t {
  kApResolver,
  kChannel,
  kMercury,
  kDealer,
  kSpClient,
  kTokenProvider,
  kLogin5,
};
inline constexpr std::size_t kComponentSlotCount = 7;

class Session {
 public:
  // Not yet connected; the record takes the cache. Never fails.
  static Session create(SessionConfig config, std::shared_ptr<Cache> cache, SessionRuntime runtime,
                        SessionOptions options = {});

  SessionWeak downgrade() const;

  const SessionConfig& config() const;
  const SessionOptions& options() const;
  const SessionRuntime& runtime() const;
  HttpClient& http_client() const;
  // Null when the session has no cache.
  const std::shared_ptr<Cache>& cache() const;

  // Copies of the user data, taken under the read lock.
  std::string client_id() const;
  std::string username() const;                // empty before login
  std::vector<std::uint8_t> auth_data() const;  // empty before login
  std::string country() const;                  // empty until the access point sends it
  UserData user_data() const;
  std::optional<std::string> get_user_attribute(std::string_view name) const;
  // True only when "filter-explicit-content" is exactly "1".
  bool filter_explicit_content() const;
  bool is_invalid() const;

  void set_username(std::string username) const;
  void set_auth_data(std::vector<std::uint8_t> auth_data) const;
  void set_country(std::string country) const;
  void set_user_attributes(UserAttributes attributes) const;

  // Marks the session ended ("Shutdown: Invalidating session"), then shuts
  // down its Mercury and channel components, building them if need be. The
  // connection stays open; the owner replaces the session.
  void shutdown() const;

  // The time of the last packet from the access point, in ms since 1970.
  void update_last_ping() const;
  // Now minus that time; 0 when negative.
  std::uint64_t ms_since_last_ping() const;

  std::shared_ptr<ApResolver> apresolver() const;
  std::shared_ptr<ChannelManager> channel() const;
  std::shared_ptr<MercuryManager> mercury() const;
  std::shared_ptr<DealerManager> dealer() const;
  // Defined by their components' owners.
  std::shared_ptr<SpClient> spclient() const;
  std::shared_ptr<Login5Manager> login5() const;

  // The component of `slot`, made by `make` from a SessionWeak on the first
  // call; every caller gets the same one. Concurrent first callers wait for
  // the one build; `make` must not ask this session for a component.
  template <typename T, typename Make>
  std::shared_ptr<T> component(ComponentSlot slot, Make make) const;

  // Resolves an access point, connects, signs in with `credentials` and starts
  // the connection's sending and dispatch tasks; with `store_credentials` and
  // a cache, keeps the reusable credentials there when they changed. Honours
  // asio's terminal cancellation and may be abandoned: the session then stays
  // unconnected.
  asio::awaitable<Result<void>> connect(Credentials credentials, bool store_credentials) const;

  // Queues one packet for the sending task; never waits.
  Result<void> send_packet(std::uint8_t packet_type, std::vector<std::uint8_t> payload) const;

  // References to the record, for the dispatch's diagnostics.
  long strong_count() const;
  long weak_count() const;

 private:
  friend class SessionWeak;
  friend struct SessionAccess;
  explicit Session(std::shared_ptr<SessionShared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<void> component_erased(ComponentSlot slot,
                                         const std::function<std::shared_ptr<void>(SessionWeak)>& make) const;

  std::shared_ptr<SessionShared> shared_;  // never null
};

// A reference that does not keep the session alive.
class SessionWeak {
 public:
  SessionWeak() = default;
  SessionWeak(const SessionWeak& other);
  SessionWeak(SessionWeak&& other) noexcept;
  SessionWeak& operator=(SessionWeak other) noexcept;
  ~SessionWeak();

  // The session, or nullopt once it has ended.
  std::optional<Session> try_upgrade() const;
  // The session, or Unavailable "session was dropped and so should have this
  // component" once it has ended (components live inside their session, so
  // they never see this while they run).
  Result<Session> upgrade() const;

 private:
  friend class Session;
  SessionWeak(std::weak_ptr<SessionShared> shared, std::shared_ptr<std::atomic<long>> count);
  std::weak_ptr<SessionShared> shared_;
  std::shared_ptr<std::atomic<long>> count_;  // this session's weak references
};

template <typename T, typename Make>
std::shared_ptr<T> Session::component(ComponentSlot slot, Make make) const {
  return std::static_pointer_cast<T>(
      component_erased(slot, [&make](SessionWeak weak) -> std::shared_ptr<void> { return make(std::move(weak)); }));
}

}  // namespace qs
