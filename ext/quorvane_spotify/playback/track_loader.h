// Loading a track for the player: a URI (track, episode or local file) and
// a start position become a LoadedTrack whose decoder sits at that position.
//
// Each load runs on a thread of its own, started by the player:
//
//   auto [result, loaded] = OneShot<LoadedTrack>::create();
//   std::thread thread(run_loader_thread, uri, position_ms, PlayerTrackLoader(session, config, local_files),
//                      std::move(result), handles);
//   handles->insert(std::move(thread));
//   ... poll `loaded`: a LoadedTrack, or channel_closed_error() when the load failed ...
//
// A service load resolves the item (and, when it has no files, its
// alternatives, all at once: the first available one in order of arrival
// wins and the others are cancelled), picks the first format of the
// configured bitrate's preference that the item has, opens the file in
// random-access mode, reads its loudness data, builds the decoder, seeks it
// to the start position and only then lets the download read ahead. Every
// failure is logged under "brackmoor_playback::player" and yields nothing. A
// stop requested on the loader's token (the player no longer waits for the
// load) ends the file's open and download at once, and the load with nothing
// at its next step (before the item, the alternatives, the file and the
// start seek), logged at debug.
//
// Threading: the asynchronous steps (item, alternatives, opening the file)
// run on the session's runtime while the loader thread waits for them; the
// blocking ones (loudness data, decoder, seeks) run on the loader thread.
// Neither the player's thread nor a runtime thread ever waits on a load.
// The session's runtime must outlive every loader thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string_view>
#include <thread>

#include "common/mutex.h"
#include "base/one_shot.h"
#include "metadata/audio_file.h"
#include "playback/loaded_track.h"
#include "playback/local_file_lookup.h"
#include "playback/player_config.h"
#include "session/ids/spotify_uri.h"

namespace qs {

// The formats tried for `bitrate`, in order; no other format is ever chosen.
std::span<const AudioFileFormat> format_preference(Bitrate bitrate);
// The nominal data rate of a chosen format (its kbit/s × 128); 0 for others.
std::uint64_t format_bytes_per_second(AudioFileFormat format);

// The loader threads of one player by thread id, so that the player can join
// those still running when it goes. A loader takes itself out when it ends;
// one that ended before it was inserted is let go as it is inserted.
//
// Threading: any thread; the one lock is held only to insert, to take one
// entry out, or to take all of them, never across a join.
class LoadHandles {
 public:
  LoadHandles() = default;
  LoadHandles(const LoadHandles&) = delete;
  LoadHandles& operator=(const LoadHandles&) = delete;
  ~LoadHandles();

  // The player, after starting a loader thread.
  void insert(std::thread thread);
  // A loader thread at its very end: detaches and forgets its own entry.
  void remove_current_thread();
  // The player as it goes: joins every loader thread still listed.
  void join_all();
  std::size_t size() const;

 private:
  mutable quorvane::Mutex mutex_;
  std::map<std::thread::id, std::thread> threads_ QUORVANE_GUARDED_BY(mutex_);
  // Threads that took themselves out before they were listed. An id stays
  // unique until its thread is detached, which its insert does.
  std::set<std::thread::id> ended_unlisted_ QUORVANE_GUARDED_BY(mutex_);
};

class PlayerTrackLoader {
 public:
  // `local_files` is the player's index, read without locking; `stop` is
  // requested when nobody waits for the load any more.
  PlayerTrackLoader(std::shared_ptr<PlaybackSession> session, PlayerConfig config,
                    std::shared_ptr<const LocalFileLookup> local_files, std::stop_token stop = {});

  // Blocks the calling thread, which must not be a thread of the session's
  // runtime. Nothing when the load failed; why is logged.
  std::optional<LoadedTrack> load_track(const SpotifyUri& uri, std::uint32_t position_ms);

 private:
  std::optional<LoadedTrack> load_by_kind(const SpotifyUri& uri, std::uint32_t position_ms);
  std::optional<LoadedTrack> load_service_track(const SpotifyUri& uri, std::uint32_t position_ms);
  std::optional<LoadedTrack> load_local_track(const SpotifyUri& uri, std::uint32_t position_ms);

  // Whether nobody waits for the load any more.
  bool stopped() const;

  std::shared_ptr<PlaybackSession> session_;
  PlayerConfig config_;
  std::shared_ptr<const LocalFileLookup> local_files_;
  std::stop_token stop_;
};

// The body of a loader thread: loads, sends the track (or drops `result`
// without sending when the load failed), then takes the thread out of
// `handles`. A track the player no longer waits for is dropped here, which
// ends its download.
void run_loader_thread(SpotifyUri uri, std::uint32_t position_ms, PlayerTrackLoader loader,
                       OneShot<LoadedTrack>::Sender result, std::shared_ptr<LoadHandles> handles);

}  // namespace qs
