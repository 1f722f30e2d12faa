// Decodes any bytes as one record kind's message (chosen by the first byte)
// and converts it into the record, as `Metadata::get` does; a playlist's id
// must read back from its URI.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>

#include "base/logging.h"
#include "metadata/album.h"
#include "metadata/artist.h"
#include "metadata/episode.h"
#include "metadata/metadata.h"
#include "metadata/playlist.h"
#include "metadata/show.h"
#include "metadata/track.h"

namespace qs {
namespace {

class DiscardingSink final : public LogSink {
 public:
  void write(LogLevel, std::string_view, std::string_view) override {}
};

template <typename Record>
void fuzz(const std::string& payload, const SpotifyUri& uri) {
  typename Record::Message message;
  if (!decode_record(payload, message)) return;
  const Result<Record> record = Record::parse(std::move(message), uri);
  if constexpr (std::is_same_v<Record, Playlist>) {
    if (record) {
      (void)record->tracks();
      // Whatever the owner is called, the playlist's URI reads back to it.
      if (auto again = SpotifyUri::from_uri(record->id.to_uri()); !again || *again != record->id) std::abort();
    }
  }
}

}  // namespace
}  // namespace qs

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static qs::DiscardingSink sink;
  static const bool installed = (qs::set_log_sink(&sink), true);
  (void)installed;
  if (size == 0) return 0;
  static const qs::SpotifyUri playlist = qs::SpotifyUri::with_id(qs::SpotifyUriKind::kPlaylist, qs::SpotifyId(0, 1));
  const std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: qs::fuzz<qs::Track>(payload, playlist); break;
    case 1: qs::fuzz<qs::Album>(payload, playlist); break;
    case 2: qs::fuzz<qs::Artist>(payload, playlist); break;
    case 3: qs::fuzz<qs::Episode>(payload, playlist); break;
    case 4: qs::fuzz<qs::Show>(payload, playlist); break;
    default: qs::fuzz<qs::Playlist>(payload, playlist); break;
  }
  return 0;
}
