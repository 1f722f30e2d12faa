// A player for tests of a session's end: it records its commands, and its
// release (the destructor) notes the thread that released it and then waits
// until the test lets it go, as a real player waits for its own thread.
//
//   auto gate = std::make_shared<PlayerGate>();
//   slot.player = std::make_unique<HeldPlayer>(gate);
//   ...                      // the release now blocks in some thread
//   gate->open();
//
// Threading: every member may be called from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "engine/services.h"

namespace qs::testkit {

// What the players sharing it did, and whether their release may go on.
class PlayerGate {
 public:
  // Releases wait until `open` (a gate starts open unless closed).
  void close();
  void open();
  // "load {uri} {play|pause} {ms}", "play", "pause", "stop", "seek {ms}", in order.
  std::vector<std::string> commands() const;
  // The names of the threads that released players, in order.
  std::vector<std::string> released_on() const;
  // Waits until `count` players were released, at most `limit`; the count seen.
  int await_released(int count, std::chrono::milliseconds limit) const;

  void record(std::string command);
  // Called by a releasing player: notes the thread, then waits for `open`
  // (at most 30 s, so that a broken test ends).
  void release();

 private:
  mutable quorvane::Mutex mutex_;
  mutable quorvane::CondVar changed_;
  bool closed_ QUORVANE_GUARDED_BY(mutex_) = false;
  std::vector<std::string> commands_ QUORVANE_GUARDED_BY(mutex_);
  std::vector<std::string> released_on_ QUORVANE_GUARDED_BY(mutex_);
};

class HeldPlayer final : public ServicePlayer {
 public:
  explicit HeldPlayer(std::shared_ptr<PlayerGate> gate) : gate_(std::move(gate)) {}
  ~HeldPlayer() override { gate_->release(); }

  void load(SpotifyUri track, bool start_playing, std::uint32_t position_ms, std::uint64_t generation) override;
  void play() override { gate_->record("play"); }
  void pause() override { gate_->record("pause"); }
  void stop() override { gate_->record("stop"); }
  void seek(std::uint32_t position_ms, std::uint64_t generation) override;
  // It sends no event; its receivers report closed once it is released.
  PlayerEventChannel::Receiver event_channel() override;

 private:
  std::shared_ptr<PlayerGate> gate_;
  quorvane::Mutex mutex_;
  std::vector<PlayerEventChannel::Sender> event_senders_ QUORVANE_GUARDED_BY(mutex_);
};

}  // namespace qs::testkit
