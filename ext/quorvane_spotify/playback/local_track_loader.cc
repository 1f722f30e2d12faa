// The load of a local-file URI: the file is found in the player's index and
// decoded straight from disk.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "base/io_error.h"
#include "base/logging.h"
#include "base/utf8_check.h"
#include "playback/fetch/cached_audio_file.h"
#include "playback/local_file_metadata.h"
#include "playback/log_targets.h"
#include "playback/normalisation_tags.h"
#include "playback/package_decoder.h"
#include "playback/track_loader.h"

namespace qs {
namespace {

// The extension as the name writes it; none when it is not valid text.
DecoderHint local_hint(const std::filesystem::path& path) {
  // extension() includes the dot, so a size of 1 or less means there is no usable extension. For
  // example, "song.Flac" gives "Flac".
  std::string extension = path.extension().string();
  if (extension.size() <= 1 || !check_utf8(extension)) return {};
  return DecoderHint{.extension = extension.substr(1), .mime_type = std::nullopt};
}

std::uint32_t duration_ms(std::uint64_t seconds) {
  // 4'294'967 s is the longest length whose milliseconds fit in 32 bits; anything longer is capped
  // at UINT32_MAX.
  constexpr std::uint64_t kLongest = UINT32_MAX / 1000;
  return seconds > kLongest ? UINT32_MAX : static_cast<std::uint32_t>(seconds * 1000);
}

}  // namespace

std::optional<LoadedTrack> PlayerTrackLoader::load_local_track(const SpotifyUri& uri, std::uint32_t position_ms) {
  const std::string uri_text = uri.to_uri();
  QS_LOG_INFO(kPlayerLogTarget, "Loading local file with Spotify URI <{}>", uri_text);
  // Without an index, every local URI counts as not found.
  const std::optional<std::filesystem::path> path = local_files_ ? local_files_->find(uri) : std::nullopt;
  if (!path) {
    QS_LOG_ERROR(kPlayerLogTarget, "Unable to find file path for local file <{}>", uri_text);
    return std::nullopt;
  }

  // Cleared first, so a failed open that sets no errno reports IoKind::kOther instead of a stale
  // code.
  errno = 0;
  std::ifstream stream(*path, std::ios::binary);
  if (!stream) {
    const Error error = errno != 0 ? io_error_from_errno(errno) : io_error(IoKind::kOther);
    QS_LOG_ERROR(kPlayerLogTarget, "Failed to open local file: {}", error.error().text());
    return std::nullopt;
  }
  Result<std::unique_ptr<PackageDecoder>> decoder =
      PackageDecoder::open(std::make_unique<CachedAudioFile>(std::move(stream)), local_hint(*path));
  if (!decoder) {
    QS_LOG_ERROR(kPlayerLogTarget, "Error decoding local file: {}", decoder.error().error().text());
    return std::nullopt;
  }
  // Missing or unusable loudness tags do not fail the load; defaults are used instead.
  std::optional<NormalisationData> normalisation = normalisation_from_tags((*decoder)->newest_tags());
  if (!normalisation) {
    QS_LOG_WARN(kPlayerLogTarget, "Unable to get normalisation data, continuing with defaults.");
    normalisation = NormalisationData{};
  }
  // Missing tags leave every descriptive field empty.
  LocalFileMetadata tags = local_metadata(**decoder).value_or(LocalFileMetadata{});

  // Returns where the seek actually landed, which becomes the track's start position.
  Result<std::uint32_t> reached = (*decoder)->seek(position_ms);
  if (!reached) {
    QS_LOG_ERROR(kPlayerLogTarget, "PlayerTrackLoader::load_local_track error seeking to starting position {}: {}",
                 position_ms, reached.error().error().text());
    return std::nullopt;
  }
  std::error_code size_error;
  const std::uint64_t file_size = std::filesystem::file_size(*path, size_error);
  // A size failure ends the load without a log line.
  if (size_error) return std::nullopt;

  // The length comes from the URI's whole seconds, not from the decoder.
  const std::uint64_t seconds = std::get<SpotifyUri::LocalPart>(uri.parts()).duration_seconds;
  // A file shorter than a second has no whole second to divide by: its size is its rate.
  const std::uint64_t bytes_per_second = seconds == 0 ? file_size : file_size / seconds;
  const std::string name = tags.title.value_or(std::string());
  QS_LOG_INFO(kPlayerLogTarget, "Loaded <{}> from path <{}>", name, path->string());

  auto item = std::make_shared<const AudioItem>(AudioItem{
      .id = uri,
      .uri = uri_text,
      .files = {},
      .name = name,
      .covers = {},
      .languages = {tags.language.value_or(std::string())},
      .duration_ms = duration_ms(seconds),
      .is_explicit = false,
      .availability = std::nullopt,
      .alternatives = std::nullopt,
      .item_fields =
          LocalFields{
              .artist = std::move(tags.artist),
              .album = std::move(tags.album),
              .album_artist = std::move(tags.album_artist),
              .disc_number = tags.disc_number,
              .track_number = tags.track_number,
              .path = *path,
          },
  });
  // The fetch controller covers the whole file size. The start position is where the seek landed,
  // not the position that was asked for. load_stop is left default, since the player sets it when
  // the track arrives.
  return LoadedTrack{
      .audio_item = std::move(item),
      .decoder = std::move(*decoder),
      .normalisation_data = *normalisation,
      .fetch_controller = FetchController(file_size),
      .bytes_per_second = bytes_per_second,
      .duration_ms = duration_ms(seconds),
      .stream_position_ms = *reached,
      .is_explicit = false,
      .load_stop = StopWhenDropped(),
  };
}

}  // namespace qs
