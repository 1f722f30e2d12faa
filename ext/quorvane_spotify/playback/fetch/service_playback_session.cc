/*
 * Adapts a service session to the PlaybackSession interface that the player and its track loads
 * use. Most overrides forward straight to the session. The catalogue's record requests go through
 * an SpClientMetadataApi built over the same session. `cdn_urls` resolves an audio file's CDN
 * address and returns its URL list. `playback_session_over` is the only way in, and it hands the
 * adapter out as a shared pointer.
 */
#include "playback/fetch/service_playback_session.h"

#include <string>
#include <utility>
#include <vector>

#include "base/asio_coroutine_warnings.h"
#include "base/service_endpoints.h"
#include "metadata/spclient_metadata_api.h"
#include "session/cdn/cdn_url.h"
#include "session/http/http_client.h"

namespace qs {

namespace {

class ServicePlaybackSession final : public PlaybackSession {
 public:
  // Members are initialised in declaration order, so `session_` copies the session before
  // `metadata_` takes the moved value; swapping the two fields would leave `session_` moved-from.
  explicit ServicePlaybackSession(Session session) : session_(session), metadata_(std::move(session)) {}

  asio::any_io_executor executor() override { return session_.runtime().executor; }
  HttpClient& http_client() override { return session_.http_client(); }
  const Cache* cache() const override { return session_.cache().get(); }
  std::filesystem::path temporary_directory() const override { return session_.config().temp_dir; }

  // Awaitables are made in statements of their own, never inside a co_await
  // expression: g++ 12 may destroy such an expression's temporaries twice.
  asio::awaitable<Result<std::vector<std::string>>> cdn_urls(FileId file) override {
    auto resolving = CdnUrl::resolve_audio(session_, file);
    // A failed resolve ends the coroutine with the session layer's error as it came; otherwise the
    // resolved address yields its URL list, which may fail on its own.
    QS_CO_TRY_ASSIGN(const CdnUrl resolved, co_await std::move(resolving));
    co_return resolved.try_get_url();
  }

  MetadataApi& metadata() override { return metadata_; }
  std::optional<std::string> user_attribute(std::string_view name) const override {
    return session_.get_user_attribute(name);
  }
  UserData user_data() const override { return session_.user_data(); }
  Result<std::string> image_base_url() const override {
    return session_.options().endpoints.base_url(ServiceHost::kImage);
  }

 private:
  const Session session_;
  SpClientMetadataApi metadata_;
};

}  // namespace

std::shared_ptr<PlaybackSession> playback_session_over(Session session) {
  return std::make_shared<ServicePlaybackSession>(std::move(session));
}

}  // namespace qs
