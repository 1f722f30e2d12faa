#include "metadata/spclient_metadata_api.h"

#include "session/spclient/spclient_endpoints.h"

namespace qs {

// Not coroutines: the requests take copies of the arguments at once, so the
// caller's references may end before the request is awaited.
asio::awaitable<Result<std::string>> SpClientMetadataApi::get_metadata(meta::ExtensionKind kind,
                                                                       const SpotifyUri& uri) {
  return qs::get_metadata(session_, kind, uri);
}

asio::awaitable<Result<std::string>> SpClientMetadataApi::get_playlist(const SpotifyId& id) {
  return qs::get_playlist(session_, id);
}

}  // namespace qs
