// The engine's side of playback: the Open and Control commands, the player a
// new session gets, the sink target the player writes into, and the position
// and now-playing record the exports report.
//
// Threading: the commands run inside the command in progress on the engine's
// runtime; `start_player`, `retarget_sink` and `release_sink_target` are
// called by the session's life on the same path; `playback_position` and
// `now_playing_snapshot` run on the exports' threads.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/json_shapes.h"
#include "engine/base/pcm_feed.h"
#include "engine/command_scope.h"
#include "engine/engine_command.h"
#include "engine/engine_state.h"
#include "engine/session_slot.h"

namespace qs {

struct EngineContext;

class PlaybackWork {
 public:
  virtual ~PlaybackWork() = default;

  // The Open command: the new stream's feed, or null.
  virtual asio::awaitable<std::shared_ptr<PcmFeed>> open_stream(std::string uri, std::uint32_t start_ms,
                                                                SessionSlot& slot, CommandScope& scope) = 0;
  // The Control command; kUnknown does nothing.
  virtual asio::awaitable<void> control(ControlAction action, std::int64_t argument, SessionSlot& slot,
                                        CommandScope& scope) = 0;
  // A session and a player in the slot, the session alive and not silent.
  virtual bool session_usable(const SessionSlot& slot) = 0;

  // A new player for a new session, put into the slot with the session.
  virtual void start_player(std::shared_ptr<ServiceSession> session, SessionSlot& slot) = 0;
  // Points the current sink target at `feed` (a resumed stream).
  virtual void retarget_sink(std::shared_ptr<PcmFeed> feed) = 0;
  // Takes the current sink target out of use (a session ends).
  virtual void release_sink_target() = 0;

  // Where the host has read to in the current stream, in ms.
  virtual std::uint32_t playback_position() = 0;
  // The now-playing record with its position brought up to date.
  virtual NowPlayingRecord now_playing_snapshot() = 0;
};

// Where a resumed item starts: the held seek target, else the playback position.
std::uint32_t resume_position(const EngineState& state, PlaybackWork& playback);

// The library's implementation.
std::unique_ptr<PlaybackWork> make_playback_work(EngineContext& context);

}  // namespace qs
