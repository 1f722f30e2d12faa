// A player for tests of a session's end, behind a real PlayerHandle but with
// no thread: its commands wait in its gate, and its release (the handle's
// destructor) notes the thread that released it and then waits until the
// test lets it go, as a real player's release waits for its own thread.
//
//   auto gate = std::make_shared<PlayerGate>();
//   slot.player = held_player(gate);
//   ...                      // the release now blocks in some thread
//   gate->open();
//
// Threading: every member may be called from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/mutex.h"
#include "engine/services.h"

namespace qs::testkit {

// What the players sharing it were sent, and whether their release may go on.
class PlayerGate {
 public:
  PlayerGate();

  // Releases wait until `open` (a gate starts open unless closed).
  void close();
  void open();
  // The commands of every player of this gate, in the order they were sent
  // (command_lines.h). They send no event: an event channel's receiver
  // reports closed once the gate has read the commands.
  std::vector<std::string> commands() const;
  // The names of the threads that released players, in order.
  std::vector<std::string> released_on() const;
  // Waits until `count` players were released, at most `limit`; the count seen.
  int await_released(int count, std::chrono::milliseconds limit) const;

 private:
  friend std::unique_ptr<PlayerHandle> held_player(std::shared_ptr<PlayerGate> gate);

  explicit PlayerGate(std::pair<PlayerCommandChannel::Sender, PlayerCommandChannel::Receiver> channel);
  void take_commands() const QUORVANE_REQUIRES(mutex_);
  // Notes the releasing thread, then waits for `open` (at most 30 s, so that
  // a broken test ends).
  void release();

  mutable quorvane::Mutex mutex_;
  mutable quorvane::CondVar changed_;
  // Every player's handle sends on a copy of this sender.
  const PlayerCommandChannel::Sender sender_;
  mutable PlayerCommandChannel::Receiver receiver_ QUORVANE_GUARDED_BY(mutex_);
  bool closed_ QUORVANE_GUARDED_BY(mutex_) = false;
  mutable std::vector<std::string> commands_ QUORVANE_GUARDED_BY(mutex_);
  std::vector<std::string> released_on_ QUORVANE_GUARDED_BY(mutex_);
};

std::unique_ptr<PlayerHandle> held_player(std::shared_ptr<PlayerGate> gate);

}  // namespace qs::testkit
