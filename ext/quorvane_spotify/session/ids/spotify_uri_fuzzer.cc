// Service URIs as the service and the application hand them over: a URI that
// parses formats to a text that parses to the same URI (of the unknown kind:
// to one that formats the same); a playlist's URI with the input as its
// owner does too.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "session/ids/spotify_uri.h"

using namespace qs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto uri = SpotifyUri::from_uri(text);
  if (uri) {
    // The unknown kind formats without its kind text.
    auto again = SpotifyUri::from_uri(uri->to_uri());
    if (!again || (uri->kind() == SpotifyUriKind::kUnknown ? again->to_uri() != uri->to_uri() : *again != *uri)) {
      abort();
    }
    (void)uri->to_name();
    (void)uri->diagnostic();
    (void)uri->spotify_id();
  }
  // Any text as a playlist's owner: the URI reads back to the same value.
  const SpotifyUri owned = SpotifyUri::with_id(SpotifyUriKind::kPlaylist, SpotifyId(0, 1), text);
  if (auto again = SpotifyUri::from_uri(owned.to_uri()); !again || *again != owned) abort();
  (void)SpotifyUri::from_meta_item(text);
  (void)SpotifyUri::from_gid(SpotifyUriKind::kTrack, text);
  return 0;
}
