// A player for tests behind a real PlayerHandle, with a thread of its own as
// the real one has: the handle's commands are taken and recorded there, the
// sink builder is called there once, events are sent from there to every
// event channel (scripted per track, sent when that track's load is taken, or
// sent on demand), and audio is written through the sink from there: a known
// ramp of samples, or a raw packet. Releasing the handle closes the command
// channel and joins the thread; the event channels then report closed and the
// fake goes with the handle. A write blocked in the sink keeps the thread
// (and the release) waiting, as the real player's does.
//
//   FakePlayer& player = *players->players().back();
//   player.script_events("spotify:track:…", {playing(track, 0)});
//   player.write_ramp(0, 44100 * 2, 4096);
//   player.drain();
//
// Threading: every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "engine/services.h"

namespace qs::testkit {

// Sample `index` of the ramp the fake writes: steps of 1/700 (not exact in
// float) running from -1000/700 to +1000/700 (beyond ±1), then again.
double ramp_sample(std::uint64_t index);

// The player's events that carry a track, by name, for tables of cases.
enum class EventKind { kLoading, kPlaying, kPaused, kEndOfTrack, kUnavailable, kPositionResync, kPositionUpdate, kSeeked };

// An event about `track` (canonical URI text), of play request 0; the
// position is dropped by the kinds without one.
PlayerEvent player_event(EventKind kind, const std::string& track, std::uint32_t position_ms = 0);

class FakePlayer {
 public:
  // The handle the engine holds and the fake behind it; the fake lives until
  // the handle is released.
  struct Started {
    std::unique_ptr<PlayerHandle> handle;
    FakePlayer* fake;
  };
  static Started start(PlayerConfig config, std::shared_ptr<ServiceSession> session,
                       std::unique_ptr<VolumeSource> volume, SinkBuilder sink_builder);
  ~FakePlayer();

  // Called on the releasing thread once the fake's thread has ended.
  void on_released(std::function<void()> action);

  // "load {uri} {play|pause} {ms}", "play", "pause", "stop", "seek {ms}", in
  // the order the player's thread took them; any other command by its debug
  // form.
  std::vector<std::string> commands() const;
  const PlayerConfig& config() const { return config_; }
  double volume() const { return volume_->volume(); }
  const std::shared_ptr<ServiceSession>& session() const { return session_; }
  const PlayerHandle* handle() const { return handle_; }

  // Events sent, in order, right after a load of `track` is taken.
  void script_events(const std::string& track, std::vector<PlayerEvent> events);
  // Sends `event` to every event channel, from the player's thread.
  void send_event(PlayerEvent event);
  // Writes `packet` through the sink on the player's thread; the sink's answer
  // is kept (`sink_results`). A write may block as long as the sink does.
  void write(AudioPacket packet);
  // Writes ramp samples first .. first + count - 1 in packets of `packet_samples`.
  void write_ramp(std::uint64_t first, std::uint64_t count, std::size_t packet_samples);
  // Hands the sink an encoded packet.
  void write_raw();
  std::vector<SinkResult> sink_results() const;
  // Waits until the player's thread has done everything queued before.
  void drain();
  // The jobs queued and not yet done, the handle's commands included (a
  // write blocked in the sink counts).
  std::uint64_t pending();

 private:
  FakePlayer(PlayerConfig config, std::shared_ptr<ServiceSession> session, std::unique_ptr<VolumeSource> volume,
             SinkBuilder sink_builder, PlayerCommandChannel::Receiver commands);

  void run();
  // Jobs and the handle's commands run in one queue, in the order they came:
  // the commands sent so far are moved in before a job is queued.
  void queue_commands() QUORVANE_REQUIRES(mutex_);
  // Load and seek set the generation that later writes and position events carry.
  void take(PlayerCommand command);
  void post(std::function<void()> job);
  void send_now(PlayerEvent event);
  void write_now(AudioPacket packet);

  const PlayerConfig config_;
  const std::shared_ptr<ServiceSession> session_;
  const std::unique_ptr<VolumeSource> volume_;
  const PlayerHandle* handle_ = nullptr;  // set once by `start`, before any test sees the fake
  SinkBuilder sink_builder_;       // player thread only
  std::unique_ptr<Sink> sink_;     // player thread only
  Converter converter_;            // player thread only
  std::uint64_t generation_ = 0;   // player thread only
  PlayerCommandChannel::Receiver commands_ QUORVANE_GUARDED_BY(mutex_);

  mutable quorvane::Mutex mutex_;
  quorvane::CondVar changed_;
  std::deque<std::function<void()>> jobs_ QUORVANE_GUARDED_BY(mutex_);
  bool closing_ QUORVANE_GUARDED_BY(mutex_) = false;
  std::uint64_t jobs_done_ QUORVANE_GUARDED_BY(mutex_) = 0;
  std::uint64_t jobs_posted_ QUORVANE_GUARDED_BY(mutex_) = 0;
  std::vector<std::string> commands_taken_ QUORVANE_GUARDED_BY(mutex_);
  std::map<std::string, std::vector<PlayerEvent>> scripted_events_ QUORVANE_GUARDED_BY(mutex_);
  std::vector<SinkResult> sink_results_ QUORVANE_GUARDED_BY(mutex_);
  std::vector<PlayerEventChannel::Sender> event_senders_ QUORVANE_GUARDED_BY(mutex_);
  std::function<void()> on_released_ QUORVANE_GUARDED_BY(mutex_);
};

// Starts FakePlayers for the engine and keeps a way to reach each one.
class FakePlayers {
 public:
  // What the engine is given: players started by `players`.
  static PlayerFactory factory(std::shared_ptr<FakePlayers> players);

  std::unique_ptr<PlayerHandle> start(PlayerConfig config, std::shared_ptr<ServiceSession> session,
                                      std::unique_ptr<VolumeSource> volume, SinkBuilder sink_builder);
  // The players made so far, in order; each pointer is valid until the
  // engine releases that player.
  std::vector<FakePlayer*> players() const;
  int players_made() const;
  // Waits until `count` players were released, at most `limit`; the count seen.
  int await_released(int count, std::chrono::milliseconds limit) const;

 private:
  // Shared with the players: one may be released after this is gone.
  struct Releases {
    quorvane::Mutex mutex;
    quorvane::CondVar changed;
    int count QUORVANE_GUARDED_BY(mutex) = 0;
  };

  mutable quorvane::Mutex mutex_;
  std::vector<FakePlayer*> players_ QUORVANE_GUARDED_BY(mutex_);
  const std::shared_ptr<Releases> releases_ = std::make_shared<Releases>();
};

}  // namespace qs::testkit
