/*
 * Builds the local-file index. scan walks each configured folder depth first, and probed_extension
 * filters file names. uri_from_local_file then opens each candidate with FFmpeg, reads its tags
 * and audio duration, and forms the local URI under which the path is stored. A file whose URI
 * cannot be formed is logged and skipped. A directory or link-status error stops that folder's
 * scan, but entries already indexed stay.
 */
#include "playback/local_file_lookup.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

extern "C" {
#include <libavformat/avformat.h>
}

#include "base/io_error.h"
#include "base/logging.h"
#include "base/platform/platform.h"
#include "base/url_encoding.h"
#include "base/utf8_check.h"
#include "playback/ffmpeg_log.h"
#include "playback/ffmpeg_tags.h"
#include "playback/log_targets.h"

namespace qs {
namespace {

namespace fs = std::filesystem;
using PathIndex = std::unordered_map<SpotifyUri, fs::path>;

// mp4 and m4p pass, but no reader is allowed for them: they fail at the probe.
constexpr std::string_view kExtensions[] = {"flac", "mp3", "mp4", "m4p"};
constexpr char kLocalFileLookupFormatWhitelist[] = "ogg,mp3,flac";

struct FormatCloser {
  // avformat_close_input takes a pointer to the pointer and clears it; here that is only this
  // local copy.
  void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
using FormatHandle = std::unique_ptr<AVFormatContext, FormatCloser>;

// The extension as written in the file name when it is one the scan probes.
std::optional<std::string> probed_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  // A dot in first place, as in ".flac", is a hidden name with no extension.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  // An extension that is not valid UTF-8 is skipped rather than compared.
  if (!check_utf8(extension)) return std::nullopt;
  std::string lower = extension;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (std::find(std::begin(kExtensions), std::end(kExtensions), lower) == std::end(kExtensions)) return std::nullopt;
  // Returns the extension in its written case, so "SONG.MP3" yields "MP3"; only the comparison
  // uses the lowered copy.
  return extension;
}

// Depth first; a directory reached through a link is not entered.
std::error_code scan_directory(const fs::path& directory, PathIndex& paths) {
  std::error_code error;
  fs::directory_iterator it(directory, error);
  // increment(error) sets the error instead of throwing; the loop then stops and the error is
  // returned below.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::directory_entry& entry = *it;
    std::error_code type_error;
    const bool link = entry.is_symlink(type_error);
    // Failing to learn whether an entry is a link stops this folder and every folder above it in
    // the recursion.
    if (type_error) return type_error;
    if (entry.is_directory(type_error)) {
      // Directory links are skipped, so a link back to a parent, like the test's "loop", cannot
      // make the scan recurse forever.
      if (link) continue;
      // An error deep inside stops the whole walk up to scan, which logs it once for the
      // configured folder.
      if (std::error_code inner = scan_directory(entry.path(), paths)) return inner;
      continue;
    }
    const std::optional<std::string> extension = probed_extension(entry.path());
    if (!extension) continue;
    Result<SpotifyUri> uri = uri_from_local_file(entry.path(), *extension);
    if (!uri) {
      QS_LOG_WARN(kLocalFileLogTarget, "Failed to determine URI of local file {}: {}", platform::lossy_path_text(entry.path()),
                  uri.error().error().text());
      continue;
    }
    // insert_or_assign keeps the later path when two files produce the same URI.
    paths.insert_or_assign(std::move(*uri), entry.path());
  }
  return error;
}

}  // namespace

LocalFileLookup LocalFileLookup::scan(const std::vector<fs::path>& directories) {
  LocalFileLookup lookup;
  for (const fs::path& directory : directories) {
    std::error_code error;
    // A missing path also fails this check, with the error set, and is logged the same way as a
    // plain file.
    if (!fs::is_directory(directory, error)) {
      QS_LOG_WARN(kLocalFileLogTarget, "Ignoring local file source {}: not a directory", platform::lossy_path_text(directory));
      continue;
    }
    // Files indexed before the failure stay in the lookup.
    if (std::error_code failed = scan_directory(directory, lookup.paths_)) {
      QS_LOG_WARN(kLocalFileLogTarget, "Failed to load entries from local file source {}: {}", platform::lossy_path_text(directory),
                  io_error_from_code(failed).error().text());
    }
  }
  return lookup;
}

std::optional<fs::path> LocalFileLookup::find(const SpotifyUri& uri) const {
  auto it = paths_.find(uri);
  if (it == paths_.end()) return std::nullopt;
  return it->second;
}

Result<SpotifyUri> uri_from_local_file(const fs::path& path, std::string_view extension) {
  quiet_ffmpeg_once();
  // Opening the file first lets a missing or unreadable file report its own I/O error, such as
  // NotFound, instead of a generic probe failure.
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    std::fclose(file);
  } else {
    return tl::unexpected(io_error_from_errno(errno));
  }
  AVFormatContext* opened = avformat_alloc_context();
  if (opened == nullptr) return tl::unexpected(Error(ErrorKind::kInternal, "Failed to probe file"));
  // av_strdup gives FFmpeg its own copies, allocated with its allocator. Both limits must be set
  // before avformat_open_input reads them.
  opened->format_whitelist = av_strdup(kLocalFileLookupFormatWhitelist);
  opened->protocol_whitelist = av_strdup("file");
  // The "file:" prefix keeps a colon in the name from naming a protocol; the
  // name's extension (the one given) steers the probe.
  const std::string url = "file:" + path.string();
  // On failure avformat_open_input frees the context and sets `opened` to null, so there is
  // nothing left to close here.
  if (avformat_open_input(&opened, url.c_str(), nullptr, nullptr) < 0) {
    return tl::unexpected(Error(ErrorKind::kInternal, "Failed to probe file"));
  }
  // From here on, the handle closes the input on every return path.
  FormatHandle format(opened);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) {
    return tl::unexpected(Error(ErrorKind::kInternal, "Failed to probe file"));
  }
  // Negative when no audio stream exists; newest_tag_revision then falls back to the container's
  // tags.
  const int stream_index = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  const std::optional<TagRevision> tags = newest_tag_revision(*format, stream_index);
  // Tags are checked before the stream index, so an untagged file fails with "Failed to probe
  // audio tags" even if it also has no audio.
  if (!tags) return tl::unexpected(Error(ErrorKind::kInternal, "Failed to probe audio tags"));
  std::string artist, album_title, track_title;
  for (const auto& [key, value] : tags->tags) {
    // A later matching key overwrites an earlier one; an absent tag stays an empty string.
    if (same_tag_key(key, "album")) album_title = value;
    if (same_tag_key(key, "artist")) artist = value;
    if (same_tag_key(key, "title")) track_title = value;
  }
  if (stream_index < 0) return tl::unexpected(Error(ErrorKind::kInternal, "Failed to find an audio track"));
  const AVStream* stream = format->streams[stream_index];
  // Rejects an unknown duration and a zero or negative time base before dividing.
  if (stream->duration == AV_NOPTS_VALUE || stream->duration < 0 || stream->time_base.num <= 0 ||
      stream->time_base.den <= 0) {
    return tl::unexpected(Error(ErrorKind::kInternal, "Failed to calculate track duration"));
  }
  // duration × num / den, rounded down. For example, 88'700 ticks at 1/44100 gives 2 seconds.
  const std::int64_t seconds = av_rescale_rnd(stream->duration, stream->time_base.num, stream->time_base.den,
                                              AV_ROUND_DOWN);
  // Form encoding turns "AC/DC" into "AC%2FDC" and spaces into "+", as the tests expect.
  return SpotifyUri::local(form_encode(artist), form_encode(album_title), form_encode(track_title),
                           static_cast<std::uint64_t>(seconds));
}

}  // namespace qs
