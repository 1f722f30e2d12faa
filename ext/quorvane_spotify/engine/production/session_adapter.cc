/*
 * Puts the session layer's Session behind the engine's ServiceSession and SessionService
 * interfaces. SessionServiceAdapter keeps one SessionOptions. For each create_session, it turns
 * the engine's runtime into a SessionRuntime and wraps a new Session in a SessionAdapter. That
 * adapter builds its playback session over the Session once, at construction. Most SessionAdapter
 * members forward to the Session or to free functions over it; get_context converts the protobuf
 * context, and login5_access_token keeps only the access token. The unsupported-account flag is
 * read through free functions, not through any session.
 */
#include "engine/production/session_adapter.h"

#include <utility>

#include "base/asio_coroutine_warnings.h"
#include "context.pb.h"
#include "playback/fetch/service_playback_session.h"
#include "session/core/account_type.h"
#include "session/spclient/spclient_endpoints.h"
#include "session/tokens/login5_manager.h"
#include "session/tokens/sp_client.h"

namespace qs {

namespace {

// Only the track URIs of each page; pages and tracks keep their order.
Context context_from_message(const spotify::player::proto::Context& message) {
  Context context;
  context.pages.reserve(static_cast<std::size_t>(message.pages_size()));
  for (const spotify::player::proto::ContextPage& page : message.pages()) {
    ContextPage& converted = context.pages.emplace_back();
    converted.tracks.reserve(static_cast<std::size_t>(page.tracks_size()));
    for (const spotify::player::proto::ContextTrack& track : page.tracks()) {
      // A track without a uri, such as one with only a uid, keeps its slot as none: pages [[a,
      // uid-only], [b]] become [[a, none], [b]].
      converted.tracks.push_back(ContextTrack{track.has_uri() ? std::optional(track.uri()) : std::nullopt});
    }
  }
  return context;
}

// Awaitables are made in statements of their own (base/co_await_operands.h).
class SessionAdapter final : public ServiceSession {
 public:
  // session_ is declared before playback_, so it is copied from session before session is moved
  // into the playback session; reordering the members would copy a moved-from value.
  explicit SessionAdapter(Session session) : session_(session), playback_(playback_session_over(std::move(session))) {}

  // The engine keeps no credentials file: the cache it gives has no place for one.
  asio::awaitable<Result<void>> connect(Credentials credentials) override {
    auto connecting = session_.connect(std::move(credentials), false);
    co_return co_await std::move(connecting);
  }

  bool is_invalid() const override { return session_.is_invalid(); }
  std::uint64_t ms_since_last_ping() const override { return session_.ms_since_last_ping(); }
  std::optional<std::string> user_attribute(std::string_view name) const override {
    return session_.get_user_attribute(name);
  }
  std::vector<std::uint8_t> auth_data() const override { return session_.auth_data(); }
  std::string username() const override { return session_.username(); }
  std::string country() const override { return session_.country(); }
  void shutdown() override { session_.shutdown(); }

  asio::awaitable<Result<Context>> get_context(std::string uri) override {
    auto resolving = qs::get_context(session_, std::move(uri));
    // A failed resolve returns its error early, unchanged; only a parsed context is converted.
    QS_CO_TRY_ASSIGN(const spotify::player::proto::Context message, co_await std::move(resolving));
    co_return context_from_message(message);
  }

  asio::awaitable<Result<std::string>> get_rootlist(std::uint32_t start,
                                                    std::optional<std::uint32_t> length) override {
    auto listing = qs::get_rootlist(session_, start, length);
    co_return co_await std::move(listing);
  }

  asio::awaitable<Result<std::string>> get_radio_for_track(SpotifyUri seed) override {
    auto radio = qs::get_radio_for_track(session_, std::move(seed));
    co_return co_await std::move(radio);
  }

  asio::awaitable<Result<std::string>> client_token() override {
    // The client is held in a local so it stays alive while the token request is awaited.
    const std::shared_ptr<SpClient> client = session_.spclient();
    auto token = client->client_token();
    co_return co_await std::move(token);
  }

  asio::awaitable<Result<std::string>> login5_access_token() override {
    const std::shared_ptr<Login5Manager> login5 = session_.login5();
    auto token = login5->auth_token();
    // Any other field of the granted token is dropped; only the access token string goes to the
    // engine.
    QS_CO_TRY_ASSIGN(Token granted, co_await std::move(token));
    co_return std::move(granted.access_token);
  }

  // Each call gives the same playback session, made once in the constructor.
  std::shared_ptr<PlaybackSession> playback() override { return playback_; }

 private:
  const Session session_;
  const std::shared_ptr<PlaybackSession> playback_;
};

class SessionServiceAdapter final : public SessionService {
 public:
  explicit SessionServiceAdapter(SessionOptions options) : options_(std::move(options)) {}

  std::shared_ptr<ServiceSession> create_session(SessionConfig config, std::shared_ptr<Cache> cache,
                                                 ServiceRuntime runtime) override {
    // Only the runtime's workers and blocking executor are carried into the session runtime.
    SessionRuntime session_runtime{std::move(runtime.workers), std::move(runtime.blocking)};
    // Every session made here gets a copy of the same options.
    return std::make_shared<SessionAdapter>(
        Session::create(std::move(config), std::move(cache), std::move(session_runtime), options_));
  }

  bool unsupported_account() const override { return unsupported_account_flag(); }
  bool take_unsupported_account() override { return take_unsupported_account_flag(); }

 private:
  const SessionOptions options_;
};

}  // namespace

std::shared_ptr<SessionService> session_service_over_layers(SessionOptions options) {
  return std::make_shared<SessionServiceAdapter>(std::move(options));
}

}  // namespace qs
