/*
 * Starts each track load on a thread of its own, which runs run_loader_thread with a
 * PlayerTrackLoader that watches the load's stop token. The thread is recorded in the shared
 * handle table, and the receiver is returned together with the stop source.
 */
#include "playback/player/track_loads.h"

#include <exception>
#include <thread>
#include <utility>

#include "playback/player/player_fatal.h"

namespace qs {

Loader TrackLoads::start(const SpotifyUri& track_id, std::uint32_t position_ms,
                         std::shared_ptr<PlaybackSession> session) {
  auto [result, loaded] = OneShot<LoadedTrack>::create();
  std::stop_source stop;
  std::thread thread;
  try {
    thread = std::thread(run_loader_thread, track_id, position_ms,
                         PlayerTrackLoader(std::move(session), config_, local_files_, stop.get_token()),
                         std::move(result), handles_);
  } catch (const std::exception&) {
    player_fatal("failed to spawn thread");
  }
  handles_->insert(std::move(thread));
  return Loader(std::move(loaded), std::move(stop));
}

}  // namespace qs
