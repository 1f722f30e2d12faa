// The metadata layer's two requests, answered by the service API client of
// one session: the extended-metadata request of one item and the playlist
// request. Errors are the service API's, unchanged.
//
// Threading: keeps only its session; any number of requests may run at once.
#pragma once

#include "metadata/metadata_api.h"
#include "session/core/session.h"

namespace qs {

class SpClientMetadataApi final : public MetadataApi {
 public:
  explicit SpClientMetadataApi(Session session) : session_(std::move(session)) {}

  asio::awaitable<Result<std::string>> get_metadata(meta::ExtensionKind kind, const SpotifyUri& uri) override;
  asio::awaitable<Result<std::string>> get_playlist(const SpotifyId& id) override;

 private:
  const Session session_;
};

}  // namespace qs
