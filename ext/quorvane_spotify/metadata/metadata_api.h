// The two requests that fetch catalogue records from the service, as the
// metadata layer needs them: the payload bytes of one record, or an Error.
//
// In the product the session's service API client answers them
// (spclient_metadata_api.h); tests use testkit's FakeMetadataApi.
#pragma once

#include <asio/awaitable.hpp>

#include <string>

#include "base/error.h"
#include "extended_metadata.pb.h"
#include "session/ids/spotify_id.h"
#include "session/ids/spotify_uri.h"

namespace qs {

class MetadataApi {
 public:
  virtual ~MetadataApi() = default;

  // The serialised record message of one item: the extended-metadata request
  // for `uri` with one query of `kind`.
  virtual asio::awaitable<Result<std::string>> get_metadata(meta::ExtensionKind kind, const SpotifyUri& uri) = 0;
  // The serialised list message of one playlist.
  virtual asio::awaitable<Result<std::string>> get_playlist(const SpotifyId& id) = 0;
};

}  // namespace qs
