// The client side of a player: starts the player thread, sends it commands
// and, when dropped, closes the command channel and joins the thread (which
// joins the loads still running).
//
//   PlayerHandle player = PlayerHandle::create(config, session, [] { return make_sink(); },
//                                              std::make_unique<FixedVolume>());
//   PlayerEventChannel::Receiver events = player.event_channel();
//   player.load(track, true, 0);
//
// Threading: every operation only enqueues and may be called from any thread;
// the destructor joins the player thread. Drop the handle before the
// session's runtime stops: the loads it waits for run their requests there.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "playback/fetch/playback_session.h"
#include "playback/player/player_thread.h"
#include "playback/player_config.h"
#include "playback/player_messages.h"
#include "playback/sink.h"

namespace qs {

class PlayerHandle {
 public:
  // Logs the normalisation settings and starts the player thread, which
  // builds the sink with `sink_builder`. A thread that cannot start ends the
  // process ("failed to spawn thread").
  static PlayerHandle create(PlayerConfig config, std::shared_ptr<PlaybackSession> session,
                             SinkBuilder sink_builder, std::unique_ptr<VolumeSource> volume_source,
                             PlayerSeams seams = {});

  // From a started player thread's command sender, thread and failure slot.
  PlayerHandle(PlayerCommandChannel::Sender commands, std::thread thread,
               PlayerThreadFailure failure);
  ~PlayerHandle();
  PlayerHandle(const PlayerHandle&) = delete;
  PlayerHandle& operator=(const PlayerHandle&) = delete;

  // `generation`: see player_messages.h; 0 keeps the numbering unused.
  void load(SpotifyUri track_id, bool start_playing, std::uint32_t position_ms, std::uint64_t generation = 0);
  void play();
  void pause();
  void stop();
  void seek(std::uint32_t position_ms, std::uint64_t generation = 0);
  // A new subscriber: sees the events the player sends after it has handled
  // the registration.
  PlayerEventChannel::Receiver event_channel();

  // Queues the command; a command for an ended player is logged and dropped.
  void command(PlayerCommand command);

 private:
  std::optional<PlayerCommandChannel::Sender> commands_;
  std::thread thread_;
  PlayerThreadFailure failure_;
};

}  // namespace qs
