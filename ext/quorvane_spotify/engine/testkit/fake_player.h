// A player for tests with a thread of its own, as the real one has: commands
// are queued to that thread and recorded there, the sink factory is called
// there once, events are sent from there to every event channel (scripted per
// track, sent when that track's load is taken, or sent on demand), and audio
// is written through the sink from there: a known ramp of samples, or a raw
// packet. Destroying it closes its queue and joins its thread; its event
// channels then report closed. A write blocked in the sink keeps the thread
// (and the destructor) waiting, as the real player's does.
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
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "base/unbounded_channel.h"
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

class FakePlayer final : public ServicePlayer {
 public:
  FakePlayer(PlayerConfig config, std::shared_ptr<ServiceSession> session, std::unique_ptr<VolumeSource> volume,
             SinkFactory sink_factory);
  ~FakePlayer() override;

  // Called at the end of the destructor, once the thread has ended.
  void on_released(std::function<void()> action);

  // "load {uri} {play|pause} {ms}", "play", "pause", "stop", "seek {ms}", in
  // the order the player's thread took them.
  std::vector<std::string> commands() const;
  const PlayerConfig& config() const { return config_; }
  double volume() const { return volume_->volume(); }
  const std::shared_ptr<ServiceSession>& session() const { return session_; }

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
  // The jobs queued and not yet done (a write blocked in the sink counts).
  std::uint64_t pending() const;

  // Load and seek set the generation that later writes and position events carry.
  void load(SpotifyUri track, bool start_playing, std::uint32_t position_ms, std::uint64_t generation) override;
  void play() override;
  void pause() override;
  void stop() override;
  void seek(std::uint32_t position_ms, std::uint64_t generation) override;
  PlayerEventChannel::Receiver event_channel() override;

 private:
  void post(std::function<void()> job);
  void record(std::string command);
  void send_now(PlayerEvent event);
  void write_now(AudioPacket packet);
  void run();

  const PlayerConfig config_;
  const std::shared_ptr<ServiceSession> session_;
  const std::unique_ptr<VolumeSource> volume_;
  SinkFactory sink_factory_;     // player thread only
  std::unique_ptr<Sink> sink_;   // player thread only
  Converter converter_;          // player thread only
  std::uint64_t generation_ = 0;  // player thread only

  mutable quorvane::Mutex mutex_;
  quorvane::CondVar changed_;
  std::deque<std::function<void()>> jobs_ QUORVANE_GUARDED_BY(mutex_);
  bool closing_ QUORVANE_GUARDED_BY(mutex_) = false;
  std::uint64_t jobs_done_ QUORVANE_GUARDED_BY(mutex_) = 0;
  std::uint64_t jobs_posted_ QUORVANE_GUARDED_BY(mutex_) = 0;
  std::vector<std::string> commands_ QUORVANE_GUARDED_BY(mutex_);
  std::map<std::string, std::vector<PlayerEvent>> scripted_events_ QUORVANE_GUARDED_BY(mutex_);
  std::vector<SinkResult> sink_results_ QUORVANE_GUARDED_BY(mutex_);
  std::vector<PlayerEventChannel::Sender> event_senders_ QUORVANE_GUARDED_BY(mutex_);
  std::function<void()> on_released_ QUORVANE_GUARDED_BY(mutex_);

  std::thread thread_;  // last: started once everything above exists
};

// Makes FakePlayers and keeps a way to reach each one.
class FakePlayerService final : public PlayerService {
 public:
  std::unique_ptr<ServicePlayer> create_player(PlayerConfig config, std::shared_ptr<ServiceSession> session,
                                               std::unique_ptr<VolumeSource> volume,
                                               SinkFactory sink_factory) override;
  // The players made so far, in order; each pointer is valid until the
  // engine releases that player.
  std::vector<FakePlayer*> players() const;
  int players_made() const;
  // Waits until `count` players were released, at most `limit`; the count seen.
  int await_released(int count, std::chrono::milliseconds limit) const;

 private:
  // Shared with the players: one may be released after the service is gone.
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
