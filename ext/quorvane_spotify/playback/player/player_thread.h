// The body of the player thread: builds the sink, the converter, the index of
// local files and the state machine on an io_context of its own, and runs the
// state machine until the command channel closes.
//
// Threading: runs on the player thread; everything it builds stays there
// except the loads, which run on threads of their own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "playback/fetch/playback_session.h"
#include "playback/player/player_internal.h"
#include "playback/player_config.h"
#include "playback/player_messages.h"
#include "playback/sink.h"

namespace qs {

// Called once, on the player thread.
using SinkBuilder = std::function<std::unique_ptr<Sink>()>;

// Written once by the player thread, before it ends, with the debug text of
// the failure that ended it; read after the join, which orders the two.
using PlayerThreadFailure = std::shared_ptr<std::optional<std::string>>;

// What tests replace: how loads start (with the wait for their threads) and
// the clock. Empty members keep the real ones.
struct PlayerSeams {
  LoadFn load;
  std::function<void()> join_loads;
  std::function<PlayerClock::time_point()> clock;
};

struct PlayerThreadSetup {
  PlayerConfig config;
  std::shared_ptr<PlaybackSession> session;
  SinkBuilder sink_builder;
  std::unique_ptr<VolumeSource> volume_source;
  PlayerSeams seams;
};

// A failure that escapes is kept in `failure` for the handle to report.
void run_player_thread(PlayerCommandChannel::Receiver commands, PlayerThreadSetup setup,
                       PlayerThreadFailure failure) noexcept;

}  // namespace qs
