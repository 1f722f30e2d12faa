// The client side of a player: sends commands to the player thread and, when
// dropped, closes the command channel and joins the thread. Whoever starts the
// player thread builds the handle from the channel's sender, the thread and
// the thread's failure slot.
//
// Threading: every operation only enqueues and may be called from any thread;
// the destructor joins the player thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "playback/player_messages.h"

namespace qs {

// Written once by the player thread, before it ends, with the debug text of
// the failure that ended it; read after the join, which orders the two.
using PlayerThreadFailure = std::shared_ptr<std::optional<std::string>>;

class PlayerHandle {
 public:
  PlayerHandle(PlayerCommandChannel::Sender commands, std::thread thread,
               PlayerThreadFailure failure);
  ~PlayerHandle();
  PlayerHandle(const PlayerHandle&) = delete;
  PlayerHandle& operator=(const PlayerHandle&) = delete;

  void load(SpotifyUri track_id, bool start_playing, std::uint32_t position_ms);
  void play();
  void pause();
  void stop();
  void seek(std::uint32_t position_ms);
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
