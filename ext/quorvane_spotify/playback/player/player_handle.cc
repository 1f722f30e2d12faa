/*
 * Starts and drives the player thread from the client side. create builds a command channel, runs
 * run_player_thread on a new thread with the receiver, the setup and a shared failure slot, and
 * wraps the sender, the thread and the slot in a handle. Every public operation packs one command
 * and passes it to command, which sends it while the sender is held. The destructor releases the
 * sender, joins the thread, and only then reads the failure slot the thread may have filled.
 */
#include "playback/player/player_handle.h"

#include <exception>
#include <utility>

#include "base/logging.h"
#include "playback/log_targets.h"
#include "playback/player/player_fatal.h"

namespace qs {
PlayerHandle PlayerHandle::create(PlayerConfig config, std::shared_ptr<PlaybackSession> session,
                                  SinkBuilder sink_builder, std::unique_ptr<VolumeSource> volume_source,
                                  PlayerSeams seams) {
  log_normalisation_settings(config);
  auto [sender, receiver] = PlayerCommandChannel::create();
  // Shared with the thread, so a failure text it stores outlives the thread until the handle reads
  // it after the join.
  auto failure = std::make_shared<std::optional<std::string>>();
  std::thread thread;
  try {
    thread = std::thread(run_player_thread, std::move(receiver),
                         PlayerThreadSetup{std::move(config), std::move(session), std::move(sink_builder),
                                           std::move(volume_source), std::move(seams)},
                         failure);
  } catch (const std::exception&) {
    // std::thread's constructor reports a thread that cannot start by throwing; player_fatal does
    // not return, so the return below only ever sees a started thread.
    player_fatal("failed to spawn thread");
  }
  return PlayerHandle(std::move(sender), std::move(thread), std::move(failure));
}

PlayerHandle::PlayerHandle(PlayerCommandChannel::Sender commands, std::thread thread,
                           PlayerThreadFailure failure)
    : commands_(std::move(commands)), thread_(std::move(thread)), failure_(std::move(failure)) {}

PlayerHandle::~PlayerHandle() {
  QS_LOG_DEBUG(kPlayerLogTarget, "Shutting down player thread ...");
  // The player handles what is queued, sees the channel close and ends.
  commands_.reset();
  if (thread_.joinable()) thread_.join();
  // Read only after the join, so the thread's write is complete; a handle built with the plain
  // constructor may carry a null slot.
  if (failure_ && failure_->has_value()) {
    QS_LOG_ERROR(kPlayerLogTarget, "Player thread Error: {}", **failure_);
  }
}

void PlayerHandle::load(SpotifyUri track_id, bool start_playing, std::uint32_t position_ms,
                        std::uint64_t generation) {
  command(player_commands::Load{std::move(track_id), start_playing, position_ms, generation});
}
void PlayerHandle::play() { command(player_commands::Play{}); }
void PlayerHandle::pause() { command(player_commands::Pause{}); }
void PlayerHandle::stop() { command(player_commands::Stop{}); }
void PlayerHandle::seek(std::uint32_t position_ms, std::uint64_t generation) {
  command(player_commands::Seek{position_ms, generation});
}

PlayerEventChannel::Receiver PlayerHandle::event_channel() {
  auto [sender, receiver] = PlayerEventChannel::create();
  // The sender is queued like any command, so the new receiver sees only events sent after the
  // player handles this registration.
  command(player_commands::AddEventSender{std::move(sender)});
  return std::move(receiver);
}

void PlayerHandle::command(PlayerCommand command) {
  if (!commands_) return;
  // A send to a player that has dropped its receiver fails; it is logged (the tests expect
  // "channel closed") and the command is lost.
  if (Result<void> sent = commands_->send(std::move(command)); !sent) {
    QS_LOG_ERROR(kPlayerLogTarget, "Player Commands Error: {}", sent.error().error().text());
  }
}

}  // namespace qs
