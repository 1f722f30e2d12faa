// What the engine uses of the layers below it: the service session with its
// HTTP API and tokens, the metadata layer's records, the player, the OAuth
// client and the partner web API's HTTP client. Only what the engine reads or
// calls is here; the layers' own workings stay behind these classes, and the
// library's bundle of real implementations is made by `production_services`.
//
// Asynchronous operations are awaited on the engine's runtime; each owns its
// arguments and may be abandoned (its awaitable dropped or cancelled) at any
// point. Blocking operations say so.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/session_config.h"
#include "metadata/album.h"
#include "metadata/artist.h"
#include "metadata/episode.h"
#include "metadata/playlist.h"
#include "metadata/show.h"
#include "metadata/track.h"
#include "playback/fetch/playback_session.h"
#include "playback/player/player_handle.h"
#include "playback/player_config.h"
#include "playback/sink.h"
#include "session/cache/cache.h"
#include "session/http/http_client.h"
#include "session/ids/credentials.h"
#include "session/ids/spotify_uri.h"

namespace qs {

// Where services may start work of their own: the engine's two workers and
// its pool for blocking work.
struct ServiceRuntime {
  asio::any_io_executor workers;
  asio::any_io_executor blocking;
};

// ---- Session -----------------------------------------------------------------

// A resolved context: its pages in order, each page's tracks in order.
struct ContextTrack {
  std::optional<std::string> uri;
};
struct ContextPage {
  std::vector<ContextTrack> tracks;
};
struct Context {
  std::vector<ContextPage> pages;
};

// One session with the service, shared by the engine, its tasks and the player.
//
// Threading: every member may be called from any thread.
class ServiceSession {
 public:
  virtual ~ServiceSession() = default;

  // Resolves the access points, connects, authenticates and keeps the
  // reusable credentials the access point returns. PermissionDenied when the
  // access point refuses the credentials; other failures carry other kinds.
  virtual asio::awaitable<Result<void>> connect(Credentials credentials) = 0;

  // True once the session was shut down or lost its connection.
  virtual bool is_invalid() const = 0;
  virtual std::uint64_t ms_since_last_ping() const = 0;
  // An account attribute as the access point reported it ("type"), or none yet.
  virtual std::optional<std::string> user_attribute(std::string_view name) const = 0;
  // The reusable credential returned at login; empty when none was.
  virtual std::vector<std::uint8_t> auth_data() const = 0;
  virtual std::string username() const = 0;
  virtual std::string country() const = 0;
  // Marks the session ended; harmless on an ended one.
  virtual void shutdown() = 0;

  // The service's HTTP API: a context by URI text, the user's playlist list
  // from `start` with at most `length` entries (120 when absent; the body of a
  // SelectedListContent message), a radio seeded by a track (a JSON body).
  virtual asio::awaitable<Result<Context>> get_context(std::string uri) = 0;
  virtual asio::awaitable<Result<std::string>> get_rootlist(std::uint32_t start,
                                                            std::optional<std::uint32_t> length) = 0;
  virtual asio::awaitable<Result<std::string>> get_radio_for_track(SpotifyUri seed) = 0;
  // The session's client token and the login5 access token's text, each
  // requested anew when none is held or it has expired.
  virtual asio::awaitable<Result<std::string>> client_token() = 0;
  virtual asio::awaitable<Result<std::string>> login5_access_token() = 0;

  // What the player and the catalogue's record requests use of this session;
  // the same object for the session's whole life.
  virtual std::shared_ptr<PlaybackSession> playback() = 0;
};

class SessionService {
 public:
  virtual ~SessionService() = default;
  // A session not yet connected; it owns the cache from now on. Never fails.
  virtual std::shared_ptr<ServiceSession> create_session(SessionConfig config, std::shared_ptr<Cache> cache,
                                                         ServiceRuntime runtime) = 0;
  // The process-wide flag the account check sets for an account other than
  // "premium": read it, or read and clear it in one step.
  virtual bool unsupported_account() const = 0;
  virtual bool take_unsupported_account() = 0;
};

// ---- Metadata ----------------------------------------------------------------

// The metadata layer's records. Each is requested when the operation is
// first awaited; dropping it drops the request. A request's failure arrives
// unchanged; an answer that does not decode is FailedPrecondition.
class MetadataService {
 public:
  virtual ~MetadataService() = default;
  virtual asio::awaitable<Result<Track>> track(std::shared_ptr<ServiceSession> session, SpotifyUri uri) = 0;
  virtual asio::awaitable<Result<Episode>> episode(std::shared_ptr<ServiceSession> session, SpotifyUri uri) = 0;
  virtual asio::awaitable<Result<Album>> album(std::shared_ptr<ServiceSession> session, SpotifyUri uri) = 0;
  virtual asio::awaitable<Result<Show>> show(std::shared_ptr<ServiceSession> session, SpotifyUri uri) = 0;
  virtual asio::awaitable<Result<Artist>> artist(std::shared_ptr<ServiceSession> session, SpotifyUri uri) = 0;
  virtual asio::awaitable<Result<Playlist>> playlist(std::shared_ptr<ServiceSession> session, SpotifyUri uri) = 0;
  // The item URIs of a SelectedListContent body (contents.items[].uri), in
  // order; an item without one is none. Fails when the bytes do not decode.
  virtual Result<std::vector<std::optional<std::string>>> list_item_uris(std::string_view body) = 0;
};

// ---- Player ------------------------------------------------------------------

// Starts a player (playback/player/player_handle.h) over the session's `playback()`
// with the engine's settings, volume source and sink, and returns at once.
using PlayerFactory = std::function<std::unique_ptr<PlayerHandle>(
    PlayerConfig config, std::shared_ptr<ServiceSession> session, std::unique_ptr<VolumeSource> volume,
    SinkBuilder sink_builder)>;

// ---- Browser login -----------------------------------------------------------

struct OAuthSettings {
  std::string client_id;
  std::string redirect_uri;
  std::vector<std::string> scopes;
  // Answered to the browser's redirect.
  std::string page;
  // Stopped when the login is cancelled or out of time: the client's wait
  // ends, it lets go of the redirect port and binds it no more.
  std::stop_token stop;
};

// A failure's cause carries the client's display text.
class OAuthClient {
 public:
  virtual ~OAuthClient() = default;
  // Blocking: opens the authorization page in the browser, waits on the
  // redirect address for the first request and exchanges its code. The access
  // token's text; an error for a request without a code, among others.
  virtual Result<std::string> get_access_token() = 0;
};

class OAuthService {
 public:
  virtual ~OAuthService() = default;
  virtual Result<std::unique_ptr<OAuthClient>> build(OAuthSettings settings) = 0;
};

// ---- The bundle --------------------------------------------------------------

struct Services {
  std::shared_ptr<SessionService> session;
  std::shared_ptr<MetadataService> metadata;
  PlayerFactory player;
  std::shared_ptr<OAuthService> oauth;
  // The typed search's client and the partner web API's base URL.
  std::shared_ptr<HttpClient> partner_http;
  std::string partner_base_url;
};

// The library's own bundle.
Services production_services();

}  // namespace qs
