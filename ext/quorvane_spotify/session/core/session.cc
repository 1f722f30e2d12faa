/*
 * Implements the shared session record and its two handles. The record holds the config, the user
 * data behind a read-write lock, the HTTP client, the optional packet sender and the lazily built
 * component slots. Session is a strong handle that forwards to the record. SessionWeak does not
 * own it, and a shared atomic counter tallies its live copies. Components are built with a
 * SessionWeak, so they never keep their own session alive.
 */
#include "session/core/session.h"

#include <chrono>

#include "base/logging.h"
#include "session/cache/cache.h"
#include "session/core/ap_resolver.h"
#include "session/core/channel_manager.h"
#include "session/core/dealer_manager.h"
#include "session/core/mercury_manager.h"
#include "session/core/session_error.h"
#include "session/core/session_shared.h"
#include "session/http/http_client.h"
#include "session/core/component_log.h"

namespace qs {
namespace {

// Wall-clock milliseconds since the epoch. A clock set before 1970 gives 0 instead of wrapping to
// a huge unsigned value.
std::uint64_t now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The session config's proxy always replaces any proxy carried in the options' HTTP settings.
HttpClientOptions http_options(const SessionConfig& config, const SessionOptions& options) {
  HttpClientOptions http = options.http;
  http.proxy = config.proxy;
  return http;
}

}  // namespace

// The HTTP client is built from the member `config`, not the moved-from parameter, so config must
// be declared before http_client.
SessionShared::SessionShared(SessionConfig config_value, std::shared_ptr<Cache> cache_value,
                             SessionRuntime runtime_value, SessionOptions options_value)
    : config(std::move(config_value)),
      http_client(std::make_unique<HttpClient>(http_options(config, options_value))),
      cache(std::move(cache_value)),
      runtime(std::move(runtime_value)),
      options(std::move(options_value)) {
  QS_LOG_DEBUG(kSessionTarget, "new Session");
  quorvane::WriterLock lock(data_mutex);
  data.client_id = config.client_id;
}

// Teardown follows a fixed order: user data cleared, HTTP client released, packet sender closed,
// components in slot order, then the cache.
SessionShared::~SessionShared() {
  QS_LOG_DEBUG(kSessionTarget, "drop Session");
  {
    quorvane::WriterLock lock(data_mutex);
    data = SessionData{};
  }
  http_client.reset();
  // The sender is swapped out under its mutex but destroyed after the lock is released. Closing
  // the queue therefore never runs while packet_sender_mutex is held.
  std::optional<PacketQueue::Sender> sender;
  {
    quorvane::MutexLock lock(packet_sender_mutex);
    sender.swap(packet_sender);
  }
  sender.reset();  // closes the queue, which ends the connection's sending task
  // Slots end in ComponentSlot order, ApResolver first. A slot never built holds null, and
  // resetting it does nothing.
  for (ComponentSlotState& slot : components) slot.component.reset();
  cache.reset();
}

Session Session::create(SessionConfig config, std::shared_ptr<Cache> cache, SessionRuntime runtime,
                        SessionOptions options) {
  Session session(std::make_shared<SessionShared>(std::move(config), std::move(cache), std::move(runtime),
                                                  std::move(options)));
  // Stamps the creation time, so ms_since_last_ping counts from creation rather than from 1970.
  session.update_last_ping();
  return session;
}

// Each SessionWeak made here raises the shared weak tally by one until that handle is destroyed.
SessionWeak Session::downgrade() const { return SessionWeak(shared_, shared_->weak_count); }

const SessionConfig& Session::config() const { return shared_->config; }
const SessionOptions& Session::options() const { return shared_->options; }
const SessionRuntime& Session::runtime() const { return shared_->runtime; }
HttpClient& Session::http_client() const { return *shared_->http_client; }
const std::shared_ptr<Cache>& Session::cache() const { return shared_->cache; }

std::string Session::client_id() const {
  quorvane::ReaderLock lock(shared_->data_mutex);
  return shared_->data.client_id;
}

std::string Session::username() const {
  quorvane::ReaderLock lock(shared_->data_mutex);
  return shared_->data.username;
}

std::vector<std::uint8_t> Session::auth_data() const {
  quorvane::ReaderLock lock(shared_->data_mutex);
  return shared_->data.auth_data;
}

std::string Session::country() const {
  quorvane::ReaderLock lock(shared_->data_mutex);
  return shared_->data.country;
}

UserData Session::user_data() const {
  quorvane::ReaderLock lock(shared_->data_mutex);
  return UserData{shared_->data.country, shared_->data.username, shared_->data.user_attributes};
}

std::optional<std::string> Session::get_user_attribute(std::string_view name) const {
  quorvane::ReaderLock lock(shared_->data_mutex);
  const auto& attributes = shared_->data.user_attributes;
  const auto found = attributes.find(std::string(name));
  if (found == attributes.end()) return std::nullopt;
  return found->second;
}

// An absent attribute is nullopt, which compares unequal to "1", so the result is false.
bool Session::filter_explicit_content() const { return get_user_attribute("filter-explicit-content") == "1"; }

bool Session::is_invalid() const {
  quorvane::ReaderLock lock(shared_->data_mutex);
  return shared_->data.invalid;
}

void Session::set_username(std::string username) const {
  quorvane::WriterLock lock(shared_->data_mutex);
  shared_->data.username = std::move(username);
}

void Session::set_auth_data(std::vector<std::uint8_t> auth_data) const {
  quorvane::WriterLock lock(shared_->data_mutex);
  shared_->data.auth_data = std::move(auth_data);
}

void Session::set_country(std::string country) const {
  quorvane::WriterLock lock(shared_->data_mutex);
  shared_->data.country = std::move(country);
}

void Session::set_user_attributes(UserAttributes attributes) const {
  quorvane::WriterLock lock(shared_->data_mutex);
  shared_->data.user_attributes = std::move(attributes);
}

// The flag is set in its own scope, so the write lock is released before Mercury and the channel
// shut down. Both are built here if nothing has asked for them yet.
void Session::shutdown() const {
  QS_LOG_DEBUG(kSessionTarget, "Shutdown: Invalidating session");
  {
    quorvane::WriterLock lock(shared_->data_mutex);
    shared_->data.invalid = true;
  }
  mercury()->shutdown();
  channel()->shutdown();
}

void Session::update_last_ping() const { shared_->last_ping_ms.store(now_ms(), std::memory_order_relaxed); }

std::uint64_t Session::ms_since_last_ping() const {
  const std::uint64_t last = shared_->last_ping_ms.load(std::memory_order_relaxed);
  const std::uint64_t now = now_ms();
  // If the clock stepped back, say last 5000 and now 4000, the result is 0 instead of a wrapped
  // value.
  return now > last ? now - last : 0;
}

// std::call_once runs `make` once per slot, and concurrent callers block until it finishes. If
// `make` throws, the flag stays unset and a later call retries. A `make` that asks for the same
// slot waits on itself.
std::shared_ptr<void> Session::component_erased(ComponentSlot slot,
                                                const std::function<std::shared_ptr<void>(SessionWeak)>& make) const {
  ComponentSlotState& state = shared_->components[static_cast<std::size_t>(slot)];
  std::call_once(state.built, [&] { state.component = make(downgrade()); });
  return state.component;
}

std::shared_ptr<ApResolver> Session::apresolver() const {
  return component<ApResolver>(ComponentSlot::kApResolver,
                               [](SessionWeak weak) { return std::make_shared<ApResolver>(std::move(weak)); });
}

std::shared_ptr<ChannelManager> Session::channel() const {
  return component<ChannelManager>(ComponentSlot::kChannel,
                                   [](SessionWeak weak) { return std::make_shared<ChannelManager>(std::move(weak)); });
}

std::shared_ptr<MercuryManager> Session::mercury() const {
  return component<MercuryManager>(ComponentSlot::kMercury,
                                   [](SessionWeak weak) { return std::make_shared<MercuryManager>(std::move(weak)); });
}

std::shared_ptr<DealerManager> Session::dealer() const {
  return component<DealerManager>(ComponentSlot::kDealer,
                                  [](SessionWeak weak) { return std::make_shared<DealerManager>(std::move(weak)); });
}

// The mutex stays held through send, so the sender cannot be swapped out mid-send. With no sender
// present, NotConnected is returned.
Result<void> Session::send_packet(std::uint8_t packet_type, std::vector<std::uint8_t> payload) const {
  quorvane::MutexLock lock(shared_->packet_sender_mutex);
  if (!shared_->packet_sender) return fail(session_not_connected());
  return shared_->packet_sender->send(OutgoingPacket{packet_type, std::move(payload)});
}

long Session::strong_count() const { return shared_.use_count(); }
long Session::weak_count() const { return shared_->weak_count->load(std::memory_order_relaxed); }

SessionWeak::SessionWeak(std::weak_ptr<SessionShared> shared, std::shared_ptr<std::atomic<long>> count)
    : shared_(std::move(shared)), count_(std::move(count)) {
  count_->fetch_add(1, std::memory_order_relaxed);
}

// A default-constructed SessionWeak has no counter, hence the null check.
SessionWeak::SessionWeak(const SessionWeak& other) : shared_(other.shared_), count_(other.count_) {
  if (count_) count_->fetch_add(1, std::memory_order_relaxed);
}

// A move hands over the one counted reference. The moved-from handle is left with a null counter,
// so its destructor subtracts nothing.
SessionWeak::SessionWeak(SessionWeak&& other) noexcept
    : shared_(std::move(other.shared_)), count_(std::move(other.count_)) {}

// Copy-and-swap: `other` is already a counted copy or a moved handle. Its destructor drops the
// reference this object held before.
SessionWeak& SessionWeak::operator=(SessionWeak other) noexcept {
  std::swap(shared_, other.shared_);
  std::swap(count_, other.count_);
  return *this;
}

SessionWeak::~SessionWeak() {
  if (count_) count_->fetch_sub(1, std::memory_order_relaxed);
}

// Gives a strong Session only while some Session copy still exists. Once the last copy is gone,
// lock returns null.
std::optional<Session> SessionWeak::try_upgrade() const {
  auto shared = shared_.lock();
  if (!shared) return std::nullopt;
  return Session(std::move(shared));
}

Result<Session> SessionWeak::upgrade() const {
  auto session = try_upgrade();
  if (!session) {
    return fail(Error(ErrorKind::kUnavailable, "session was dropped and so should have this component"));
  }
  return std::move(*session);
}

}  // namespace qs
