// The player's track loads: each runs on a thread of its own, listed in the
// load-handle table until it ends, and the player waits for those still
// running when it goes.
//
// Threading: the player thread starts loads and joins them; the loads send
// their results from their own threads.
#pragma once

#include <cstdint>
#include <memory>

#include "playback/fetch/playback_session.h"
#include "playback/local_file_lookup.h"
#include "playback/player/loader.h"
#include "playback/player_config.h"
#include "playback/track_loader.h"
#include "session/ids/spotify_uri.h"

namespace qs {

class TrackLoads {
 public:
  TrackLoads(PlayerConfig config, std::shared_ptr<const LocalFileLookup> local_files)
      : config_(std::move(config)), local_files_(std::move(local_files)) {}

  // Starts loading the track at the position for the session. A thread that
  // cannot start ends the process ("failed to spawn thread").
  Loader start(const SpotifyUri& track_id, std::uint32_t position_ms, std::shared_ptr<PlaybackSession> session);
  // Joins every load thread still running.
  void join_all() { handles_->join_all(); }

 private:
  const PlayerConfig config_;
  const std::shared_ptr<const LocalFileLookup> local_files_;
  const std::shared_ptr<LoadHandles> handles_ = std::make_shared<LoadHandles>();
};

}  // namespace qs
