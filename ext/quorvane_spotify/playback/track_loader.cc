#include "playback/track_loader.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>

#include <array>
#include <exception>
#include <utility>
#include <vector>

#include "base/asio_coroutine_warnings.h"
#include "base/logging.h"
#include "base/unbounded_channel.h"
#include "base/wait_on.h"
#include "playback/fetch/audio_file.h"
#include "playback/log_targets.h"
#include "playback/normalisation_tags.h"
#include "playback/package_decoder.h"
#include "playback/subfile.h"

namespace qs {
namespace {

using enum AudioFileFormat;

constexpr std::array<AudioFileFormat, 7> kPreference96 = {kOggVorbis96, kMp3_96,       kOggVorbis160, kMp3_160,
                                                          kMp3_256,     kOggVorbis320, kMp3_320};
constexpr std::array<AudioFileFormat, 7> kPreference160 = {kOggVorbis160, kMp3_160,      kOggVorbis96, kMp3_96,
                                                           kMp3_256,      kOggVorbis320, kMp3_320};
constexpr std::array<AudioFileFormat, 7> kPreference320 = {kOggVorbis320, kMp3_320,     kMp3_256, kOggVorbis160,
                                                           kMp3_160,      kOggVorbis96, kMp3_96};

// The service's Ogg Vorbis files start with a header of their own, which
// holds the gain record; the Ogg stream follows it.
constexpr std::uint64_t kOggHeaderSize = 167;

bool is_ogg_vorbis(AudioFileFormat format) { return format <= kOggVorbis320; }

DecoderHint service_hint(AudioFileFormat format) {
  if (is_ogg_vorbis(format)) return DecoderHint{.extension = std::nullopt, .mime_type = "audio/ogg"};
  if (format == kFlacFlac) return DecoderHint{.extension = std::nullopt, .mime_type = "audio/flac"};
  return DecoderHint{.extension = std::nullopt, .mime_type = "audio/mpeg"};
}

// Sends the item when the user may play it; anything else is dropped.
asio::awaitable<void> resolve_alternative(std::shared_ptr<PlaybackSession> session, SpotifyUri id,
                                          UnboundedChannel<AudioItem>::Sender available) {
  Result<AudioItem> item = co_await AudioItem::resolve(std::move(session), std::move(id));
  if (item && !item->availability) (void)available.send(std::move(*item));
}

// The first alternative, in order of arrival, that resolves to an available
// item; the resolutions still running are then cancelled. Runs on a strand,
// which the resolutions share, so their cancellation slots are safe to use.
asio::awaitable<std::optional<AudioItem>> first_available(std::shared_ptr<PlaybackSession> session,
                                                          std::vector<SpotifyUri> ids) {
  const auto strand = co_await asio::this_coro::executor;
  auto [sender, receiver] = UnboundedChannel<AudioItem>::create();
  std::shared_ptr<asio::cancellation_signal[]> signals(new asio::cancellation_signal[ids.size()]);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    asio::co_spawn(strand, resolve_alternative(session, std::move(ids[i]), sender),
                   asio::bind_cancellation_slot(signals[i].slot(), [signals](std::exception_ptr) {}));
  }
  {
    auto last = std::move(sender);  // the channel closes when every resolution is done
  }
  std::optional<AudioItem> winner = co_await receiver.receive();
  for (std::size_t i = 0; i < ids.size(); ++i) signals[i].emit(asio::cancellation_type::terminal);
  co_return winner;
}

// The item itself when it has files; else its first available alternative.
std::optional<AudioItem> find_playable(const std::shared_ptr<PlaybackSession>& session, AudioItem item) {
  if (item.availability) {
    QS_LOG_ERROR(kPlayerLogTarget, "Track is unavailable: {}", unavailability_reason_text(*item.availability));
    return std::nullopt;
  }
  if (!item.files.empty()) return item;
  if (!item.alternatives) {
    QS_LOG_ERROR(kPlayerLogTarget, "Track should be available, but no alternatives found.");
    return std::nullopt;
  }
  return wait_on(asio::make_strand(session->executor()), first_available(session, std::move(*item.alternatives)));
}

// Asks at once for what the decoder's probe reads of a streamed file beside
// its first range, which the open asked: the range after it, which the
// decoder's first buffer reaches into, and for Ogg the file's end, where the
// probe reads the stream's length. They go out together, so the load waits
// for one more answer instead of one after the other.
void ask_for_the_probe(const FetchController& controller, AudioFileFormat format) {
  const std::uint64_t least = AudioFetchParams::get().minimum_request_size;
  const std::uint64_t size = controller.file_size();
  controller.fetch(ByteRange{least, least});
  if (is_ogg_vorbis(format) && size > 2 * least) controller.fetch(ByteRange{size - least, least});
}

struct OpenedFile {
  std::unique_ptr<PackageDecoder> decoder;
  NormalisationData normalisation;
  FetchController controller;
};

// Opens the file, reads its loudness data and builds its decoder; a cached
// file that cannot be decoded is dropped from the cache and fetched once more.
// Nothing, unlogged, once `stop` is requested: the open and the reads fail then.
std::optional<OpenedFile> open_and_decode(const std::shared_ptr<PlaybackSession>& session, const FileId& file_id,
                                          AudioFileFormat format, const std::stop_token& stop) {
  for (;;) {
    Result<AudioFileSource> opened =
        wait_on(session->executor(), AudioFileSource::open(session, file_id, format_bytes_per_second(format),
                                                           AudioFetchParams::get(), stop));
    if (stop.stop_requested()) return std::nullopt;
    if (!opened) {
      QS_LOG_ERROR(kPlayerLogTarget, "Unable to open audio file: {}", opened.error().diagnostic());
      return std::nullopt;
    }
    AudioFileSource& file = *opened;
    const bool cached = file.is_cached();
    Result<FetchController> controller = file.fetch_controller();
    if (!controller) return std::nullopt;
    if (!cached) ask_for_the_probe(*controller, format);

    std::optional<NormalisationData> normalisation;
    std::uint64_t offset = 0;
    if (is_ogg_vorbis(format)) {
      if (Result<NormalisationData> data = NormalisationData::parse_from_file(file)) normalisation = *data;
      offset = kOggHeaderSize;
    }
    Result<std::unique_ptr<Subfile>> window =
        Subfile::open(std::make_unique<AudioFileSource>(std::move(file)), offset, controller->file_size());
    if (!window) {
      QS_LOG_ERROR(kPlayerLogTarget, "PlayerTrackLoader::load_track error opening subfile: {}",
                   window.error().error().text());
      return std::nullopt;
    }
    Result<std::unique_ptr<PackageDecoder>> decoder = PackageDecoder::open(std::move(*window), service_hint(format));
    if (stop.stop_requested()) return std::nullopt;
    if (!normalisation && decoder) normalisation = normalisation_from_tags((*decoder)->newest_tags());
    if (!normalisation) {
      QS_LOG_WARN(kPlayerLogTarget, "Unable to get normalisation data, continuing with defaults.");
      normalisation = NormalisationData{};
    }
    if (decoder) return OpenedFile{std::move(*decoder), *normalisation, std::move(*controller)};

    const std::string reason = decoder.error().error().text();
    if (!cached) {
      QS_LOG_ERROR(kPlayerLogTarget, "Unable to read audio file: {}", reason);
      return std::nullopt;
    }
    QS_LOG_WARN(kPlayerLogTarget, "Unable to read cached audio file: {}. Trying to download it.", reason);
    const Cache* cache = session->cache();
    if (cache == nullptr) {
      QS_LOG_ERROR(kPlayerLogTarget, "If the audio file is cached, a cache should exist");
      return std::nullopt;
    }
    if (!cache->remove_file(file_id)) {
      QS_LOG_ERROR(kPlayerLogTarget, "Error removing file from cache");
      return std::nullopt;
    }
  }
}

}  // namespace

std::span<const AudioFileFormat> format_preference(Bitrate bitrate) {
  switch (bitrate) {
    case Bitrate::kBitrate96: return kPreference96;
    case Bitrate::kBitrate160: return kPreference160;
    case Bitrate::kBitrate320: break;
  }
  return kPreference320;
}

std::uint64_t format_bytes_per_second(AudioFileFormat format) {
  switch (format) {
    case kOggVorbis96:
    case kMp3_96: return 96 * 128;
    case kOggVorbis160:
    case kMp3_160: return 160 * 128;
    case kMp3_256: return 256 * 128;
    case kOggVorbis320:
    case kMp3_320: return 320 * 128;
    default: return 0;
  }
}

LoadHandles::~LoadHandles() {
  // The last owner may be a loader thread, which must not join itself.
  remove_current_thread();
  join_all();
}

void LoadHandles::insert(std::thread thread) {
  std::thread replaced;  // released unlocked; its id cannot be reused while it is joinable
  quorvane::MutexLock lock(mutex_);
  if (ended_unlisted_.erase(thread.get_id()) > 0) {
    thread.detach();
    return;
  }
  std::thread& slot = threads_[thread.get_id()];
  replaced = std::exchange(slot, std::move(thread));
  if (replaced.joinable()) replaced.detach();
}

void LoadHandles::remove_current_thread() {
  quorvane::MutexLock lock(mutex_);
  auto found = threads_.find(std::this_thread::get_id());
  if (found == threads_.end()) {
    ended_unlisted_.insert(std::this_thread::get_id());
    return;
  }
  found->second.detach();
  threads_.erase(found);
}

void LoadHandles::join_all() {
  std::map<std::thread::id, std::thread> taken;
  {
    quorvane::MutexLock lock(mutex_);
    taken.swap(threads_);
  }
  for (auto& [id, thread] : taken) {
    if (thread.joinable()) thread.join();
  }
}

std::size_t LoadHandles::size() const {
  quorvane::MutexLock lock(mutex_);
  return threads_.size();
}

PlayerTrackLoader::PlayerTrackLoader(std::shared_ptr<PlaybackSession> session, PlayerConfig config,
                                     std::shared_ptr<const LocalFileLookup> local_files, std::stop_token stop)
    : session_(std::move(session)),
      config_(std::move(config)),
      local_files_(std::move(local_files)),
      stop_(std::move(stop)) {}

bool PlayerTrackLoader::stopped() const { return stop_.stop_requested(); }

std::optional<LoadedTrack> PlayerTrackLoader::load_track(const SpotifyUri& uri, std::uint32_t position_ms) {
  std::optional<LoadedTrack> track = load_by_kind(uri, position_ms);
  if (!track && stopped()) QS_LOG_DEBUG(kPlayerLogTarget, "Loading <{}> stopped: nobody waits for it", uri.to_uri());
  return track;
}

std::optional<LoadedTrack> PlayerTrackLoader::load_by_kind(const SpotifyUri& uri, std::uint32_t position_ms) {
  switch (uri.kind()) {
    case SpotifyUriKind::kTrack:
    case SpotifyUriKind::kEpisode: return load_service_track(uri, position_ms);
    case SpotifyUriKind::kLocal: return load_local_track(uri, position_ms);
    default:
      QS_LOG_ERROR(kPlayerLogTarget, "Cannot handle load of track with URI: <{}>", uri.to_uri());
      return std::nullopt;
  }
}

// The stop is looked at before each step that waits on the network, and after
// it, before its failure would be reported: a stopped load ends with nothing,
// and says so only once (load_track).
std::optional<LoadedTrack> PlayerTrackLoader::load_service_track(const SpotifyUri& uri, std::uint32_t position_ms) {
  if (stopped()) return std::nullopt;
  Result<AudioItem> resolved = wait_on(session_->executor(), AudioItem::resolve(session_, uri));
  if (stopped()) return std::nullopt;
  if (!resolved) {
    QS_LOG_ERROR(kPlayerLogTarget, "Unable to load audio item: {}", resolved.error().diagnostic());
    return std::nullopt;
  }
  std::optional<AudioItem> item = find_playable(session_, std::move(*resolved));
  if (stopped()) return std::nullopt;
  if (!item) {
    Result<SpotifyId> id = uri.spotify_id();
    QS_LOG_WARN(kPlayerLogTarget, "spotify:track:<{}> is not available", id ? id->to_base62() : std::string());
    return std::nullopt;
  }
  QS_LOG_INFO(kPlayerLogTarget, "Loading <{}> with Spotify URI <{}>", item->name, item->uri);

  std::optional<AudioFileFormat> format;
  for (AudioFileFormat candidate : format_preference(config_.bitrate)) {
    if (item->files.find(candidate)) {
      format = candidate;
      break;
    }
  }
  if (!format) {
    QS_LOG_WARN(kPlayerLogTarget, "<{}> is not available in any supported format", item->name);
    return std::nullopt;
  }
  const FileId file_id = *item->files.find(*format);

  std::optional<OpenedFile> opened = open_and_decode(session_, file_id, *format, stop_);
  if (!opened) return std::nullopt;

  std::uint32_t start_ms = position_ms;
  if (start_ms > item->duration_ms) {
    QS_LOG_WARN(kPlayerLogTarget,
                "Invalid start position of {} ms exceeds track's duration of {} ms, starting track from the beginning",
                position_ms, item->duration_ms);
    start_ms = 0;
  }
  if (stopped()) return std::nullopt;
  Result<std::uint32_t> reached = opened->decoder->seek(start_ms);
  if (stopped()) return std::nullopt;
  if (!reached) {
    QS_LOG_ERROR(kPlayerLogTarget, "PlayerTrackLoader::load_track error seeking to starting position {}: {}",
                 start_ms, reached.error().error().text());
    return std::nullopt;
  }
  // Read-ahead only now: probing and the start seek fetched just what they read.
  opened->controller.set_duration(std::chrono::milliseconds(item->duration_ms));
  opened->controller.enter_stream_mode_and_ask_ahead();
  // The player's thread must never wait on the network.
  opened->decoder->stop_waiting_for_bytes();
  QS_LOG_INFO(kPlayerLogTarget, "<{}> ({} ms) loaded", item->name, item->duration_ms);

  const std::uint32_t duration_ms = item->duration_ms;
  const bool is_explicit = item->is_explicit;
  return LoadedTrack{
      .audio_item = std::make_shared<const AudioItem>(std::move(*item)),
      .decoder = std::move(opened->decoder),
      .normalisation_data = opened->normalisation,
      .fetch_controller = std::move(opened->controller),
      .bytes_per_second = format_bytes_per_second(*format),
      .duration_ms = duration_ms,
      .stream_position_ms = *reached,
      .is_explicit = is_explicit,
      .load_stop = StopWhenDropped(),
  };
}

void run_loader_thread(SpotifyUri uri, std::uint32_t position_ms, PlayerTrackLoader loader,
                       OneShot<LoadedTrack>::Sender result, std::shared_ptr<LoadHandles> handles) {
  std::optional<LoadedTrack> track;
  try {
    track = loader.load_track(uri, position_ms);
  } catch (const std::exception& error) {
    // A runtime that went away under the load, or a failure inside it.
    QS_LOG_ERROR(kPlayerLogTarget, "Unable to load <{}>: {}", uri.to_uri(), error.what());
  }
  if (track) {
    // A player that stopped waiting drops the track here, ending its download.
    (void)std::move(result).send(std::move(*track));
  } else {
    auto dropped = std::move(result);
  }
  handles->remove_current_thread();
}

}  // namespace qs
