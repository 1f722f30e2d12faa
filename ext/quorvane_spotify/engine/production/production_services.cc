// The library's bundle of services. Until the session, metadata, player and
// OAuth layers are wired in, every call fails as not implemented.
#include "engine/services.h"
#include "session/base/asio_coroutine_warnings.h"

#include <array>
#include <string_view>

namespace qs {

std::string SinkError::text() const {
  static constexpr std::array<std::string_view, 5> kPrefixes = {
      "Audio Sink Error Not Connected: ",  "Audio Sink Error Connection Refused: ",
      "Audio Sink Error On Write: ",       "Audio Sink Error Invalid Parameters: ",
      "Audio Sink Error Changing State: ",
  };
  std::string text(kPrefixes[static_cast<std::size_t>(kind)]);
  text += message;
  return text;
}

namespace {

Error unimplemented(std::string_view what) {
  return Error(ErrorKind::kUnimplemented, std::string(what) + " is not available in this build");
}

class UnavailableSession final : public ServiceSession {
 public:
  asio::awaitable<Result<void>> connect(Credentials) override {
    co_return fail(unimplemented("the session"));
  }
  bool is_invalid() const override { return true; }
  std::uint64_t ms_since_last_ping() const override { return 0; }
  std::optional<std::string> user_attribute(std::string_view) const override { return std::nullopt; }
  std::vector<std::uint8_t> auth_data() const override { return {}; }
  std::string username() const override { return {}; }
  std::string country() const override { return {}; }
  void shutdown() override {}
  asio::awaitable<Result<Context>> get_context(std::string) override {
    co_return fail(unimplemented("spclient"));
  }
  asio::awaitable<Result<std::string>> get_rootlist(std::uint32_t, std::optional<std::uint32_t>) override {
    co_return fail(unimplemented("spclient"));
  }
  asio::awaitable<Result<std::string>> get_radio_for_track(SpotifyUri) override {
    co_return fail(unimplemented("spclient"));
  }
  asio::awaitable<Result<std::string>> client_token() override {
    co_return fail(unimplemented("client token"));
  }
  asio::awaitable<Result<std::string>> login5_access_token() override {
    co_return fail(unimplemented("login5"));
  }
};

class UnavailableSessionService final : public SessionService {
 public:
  std::shared_ptr<ServiceSession> create_session(SessionConfig, std::shared_ptr<Cache>,
                                                 ServiceRuntime) override {
    return std::make_shared<UnavailableSession>();
  }
  bool unsupported_account() const override { return false; }
  bool take_unsupported_account() override { return false; }
};

class UnavailableMetadata final : public MetadataService {
 public:
  asio::awaitable<Result<TrackMetadata>> track(std::shared_ptr<ServiceSession>, SpotifyUri) override {
    co_return fail(unimplemented("metadata"));
  }
  asio::awaitable<Result<EpisodeMetadata>> episode(std::shared_ptr<ServiceSession>, SpotifyUri) override {
    co_return fail(unimplemented("metadata"));
  }
  asio::awaitable<Result<AlbumMetadata>> album(std::shared_ptr<ServiceSession>, SpotifyUri) override {
    co_return fail(unimplemented("metadata"));
  }
  asio::awaitable<Result<ShowMetadata>> show(std::shared_ptr<ServiceSession>, SpotifyUri) override {
    co_return fail(unimplemented("metadata"));
  }
  asio::awaitable<Result<ArtistMetadata>> artist(std::shared_ptr<ServiceSession>, SpotifyUri) override {
    co_return fail(unimplemented("metadata"));
  }
  asio::awaitable<Result<PlaylistMetadata>> playlist(std::shared_ptr<ServiceSession>, SpotifyUri) override {
    co_return fail(unimplemented("metadata"));
  }
  Result<std::vector<std::optional<std::string>>> list_item_uris(std::string_view) override {
    return fail(unimplemented("metadata"));
  }
};

// Commands go nowhere; its event channels are closed from the start.
class UnavailablePlayer final : public ServicePlayer {
 public:
  void load(SpotifyUri, bool, std::uint32_t) override {}
  void play() override {}
  void pause() override {}
  void stop() override {}
  void seek(std::uint32_t) override {}
  UnboundedChannel<PlayerEvent>::Receiver event_channel() override {
    return UnboundedChannel<PlayerEvent>::create().second;
  }
};

class UnavailablePlayerService final : public PlayerService {
 public:
  std::unique_ptr<ServicePlayer> create_player(PlayerConfig, std::shared_ptr<ServiceSession>, VolumeSource,
                                               SinkFactory) override {
    return std::make_unique<UnavailablePlayer>();
  }
};

class UnavailableOAuth final : public OAuthService {
 public:
  tl::expected<std::unique_ptr<OAuthClient>, std::string> build(OAuthSettings) override {
    return tl::unexpected<std::string>("not available");
  }
};

}  // namespace

Services production_services() {
  return Services{
      .session = std::make_shared<UnavailableSessionService>(),
      .metadata = std::make_shared<UnavailableMetadata>(),
      .player = std::make_shared<UnavailablePlayerService>(),
      .oauth = std::make_shared<UnavailableOAuth>(),
      .partner_http = std::make_shared<HttpClient>(),
      .partner_base_url = {},
  };
}

}  // namespace qs
