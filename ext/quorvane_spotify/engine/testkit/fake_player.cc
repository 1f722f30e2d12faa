/*
 * Runs each FakePlayer on its own thread through one job queue: the handle's commands and the
 * test's posted jobs (events, writes) are moved into `jobs_` under `mutex_`, and `run` takes them
 * one at a time, counting each one done so `drain` and `pending` can compare `jobs_done_` with
 * `jobs_posted_`. Releasing the handle finishes the command channel; `run` then ends once the
 * queue is empty, sets `closing_` so later posts are dropped, and lets go of the sink and the
 * event senders. The handle's failure-slot deleter deletes the fake, whose destructor runs the
 * `on_released` action that `FakePlayers` uses to count releases in a counter it shares with each
 * player.
 */
#include "engine/testkit/fake_player.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include "engine/testkit/command_lines.h"

namespace qs::testkit {

// `index % 2001` gives 0..2000, so index 0 gives -1000/700, index 1000 gives 0, index 1700 gives
// exactly 1.0, and index 2001 starts the ramp again at -1000/700.
double ramp_sample(std::uint64_t index) { return (static_cast<double>(index % 2001) - 1000.0) / 700.0; }

PlayerEvent player_event(EventKind kind, const std::string& track, std::uint32_t position_ms) {
  namespace events = player_events;
  // `track` must be text that `from_uri` accepts, since the result is taken with `*` and no check.
  SpotifyUri id = *SpotifyUri::from_uri(track);
  switch (kind) {
    case EventKind::kLoading:
      return events::Loading{0, std::move(id), position_ms};
    case EventKind::kPlaying:
      return events::Playing{0, std::move(id), position_ms};
    case EventKind::kPaused:
      return events::Paused{0, std::move(id), position_ms};
    case EventKind::kEndOfTrack:
      return events::EndOfTrack{0, std::move(id)};
    case EventKind::kUnavailable:
      return events::Unavailable{0, std::move(id), "unavailable"};
    case EventKind::kPositionResync:
      return events::PositionResync{0, std::move(id), position_ms};
    case EventKind::kPositionUpdate:
      return events::PositionUpdate{0, std::move(id), position_ms};
    case EventKind::kSeeked:
      return events::Seeked{0, std::move(id), position_ms};
  }
  // Reached only when `kind` holds a value outside the enumerators; every listed kind returns
  // inside the switch.
  return events::PlayRequestIdChanged{0};
}

FakePlayer::Started FakePlayer::start(PlayerConfig config, std::shared_ptr<ServiceSession> session,
                                      std::unique_ptr<VolumeSource> volume, SinkBuilder sink_builder) {
  // The receiver goes to the fake and the sender to the handle, so releasing the handle is what
  // finishes the fake's command channel.
  auto [sender, receiver] = PlayerCommandChannel::create();
  auto* fake = new FakePlayer(std::move(config), std::move(session), std::move(volume), std::move(sink_builder),
                              std::move(receiver));
  // The handle lets go of its failure slot last, after joining the thread and
  // on the releasing thread: the fake goes with it.
  PlayerThreadFailure failure(new std::optional<std::string>(), [fake](std::optional<std::string>* slot) {
    // Runs on the thread that releases the handle, after the player thread is joined, so `run` has
    // returned before the fake is deleted.
    delete slot;
    delete fake;
  });
  std::thread thread([fake] { fake->run(); });
  auto handle =
      std::unique_ptr<PlayerHandle>(new PlayerHandle(std::move(sender), std::move(thread), std::move(failure)));
  // Set after the thread has started; `run` never reads `handle_`, so only test code sees it.
  fake->handle_ = handle.get();
  return Started{std::move(handle), fake};
}

FakePlayer::FakePlayer(PlayerConfig config, std::shared_ptr<ServiceSession> session,
                       std::unique_ptr<VolumeSource> volume, SinkBuilder sink_builder,
                       PlayerCommandChannel::Receiver commands)
    : config_(std::move(config)),
      session_(std::move(session)),
      volume_(std::move(volume)),
      sink_builder_(std::move(sink_builder)),
      converter_(config_.ditherer),
      commands_(std::move(commands)) {}

FakePlayer::~FakePlayer() {
  // The action is swapped out under the lock and run after it is dropped, so it never runs while
  // `mutex_` is held.
  std::function<void()> released;
  {
    quorvane::MutexLock lock(mutex_);
    released.swap(on_released_);
  }
  if (released) released();
}

void FakePlayer::on_released(std::function<void()> action) {
  quorvane::MutexLock lock(mutex_);
  on_released_ = std::move(action);
}

void FakePlayer::run() {
  using namespace std::chrono_literals;
  // The builder is called on the player's thread, as the real player's is, and cleared so it is
  // called once only.
  sink_ = sink_builder_();
  sink_builder_ = nullptr;
  for (;;) {
    std::function<void()> job;
    {
      quorvane::MutexLock lock(mutex_);
      // Nothing waits on the command channel, so that any thread may move
      // the commands into the one queue; this thread looks every millisecond.
      changed_.wait_for(mutex_, 1ms, [this]() QUORVANE_REQUIRES(mutex_) {
        // Moving the commands in inside the predicate means each wake-up, whether by timeout or by
        // `changed_`, turns newly sent commands into jobs before the queue is checked.
        queue_commands();
        return !jobs_.empty() || commands_.is_finished();
      });
      if (jobs_.empty()) {
        // A timeout with nothing queued and the channel still open: wait again.
        if (!commands_.is_finished()) continue;
        // Released, and everything queued has run.
        closing_ = true;
        // `closing_` makes `post` drop later jobs and lets `drain` stop waiting even if its target
        // is never reached.
        break;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // The job runs without the lock, so a write blocked in the sink never holds `mutex_` and other
    // members stay callable.
    job();
    {
      quorvane::MutexLock lock(mutex_);
      ++jobs_done_;
    }
    changed_.notify_all();
  }
  // Wakes any `drain` that is waiting, so it sees `closing_`.
  changed_.notify_all();
  // Gone: the event channels close with their senders.
  std::vector<PlayerEventChannel::Sender> senders;
  {
    quorvane::MutexLock lock(mutex_);
    // The senders are moved out under the lock and destroyed when `run` returns, after the sink is
    // reset; that is when the event channels report closed.
    senders.swap(event_senders_);
  }
  sink_.reset();
}

void FakePlayer::queue_commands() {
  while (std::optional<PlayerCommand> command = commands_.try_receive()) {
    // Each command becomes a job and is counted in `jobs_posted_`, so `drain` and `pending`
    // include the handle's commands.
    jobs_.push_back([this, command = std::move(*command)]() mutable { take(std::move(command)); });
    ++jobs_posted_;
  }
}

void FakePlayer::take(PlayerCommand command) {
  namespace commands = player_commands;
  // Adding an event sender is not recorded in `commands()`.
  if (auto* add = std::get_if<commands::AddEventSender>(&command)) {
    quorvane::MutexLock lock(mutex_);
    event_senders_.push_back(std::move(add->sender));
    return;
  }
  const auto* load = std::get_if<commands::Load>(&command);
  // `generation_` is written without the lock because only the player's thread reads or writes it.
  if (load != nullptr) generation_ = load->generation;
  if (const auto* seek = std::get_if<commands::Seek>(&command)) generation_ = seek->generation;
  std::vector<PlayerEvent> events;
  {
    quorvane::MutexLock lock(mutex_);
    commands_taken_.push_back(command_line(command));
    if (load != nullptr) {
      // The scripted list stays in the map, so every later load of the same track sends it again.
      if (auto scripted = scripted_events_.find(load->track_id.to_uri()); scripted != scripted_events_.end()) {
        events = scripted->second;
      }
    }
  }
  // Sent after the lock is dropped because `send_now` takes `mutex_` itself.
  for (const PlayerEvent& event : events) send_now(event);
}

void FakePlayer::post(std::function<void()> job) {
  {
    quorvane::MutexLock lock(mutex_);
    // Once `run` has ended, a posted job is dropped without running and is not counted.
    if (closing_) return;
    // What the handle sent before this job comes first.
    queue_commands();
    jobs_.push_back(std::move(job));
    ++jobs_posted_;
  }
  changed_.notify_all();
}

std::vector<std::string> FakePlayer::commands() const {
  quorvane::MutexLock lock(mutex_);
  return commands_taken_;
}

void FakePlayer::script_events(const std::string& track, std::vector<PlayerEvent> events) {
  quorvane::MutexLock lock(mutex_);
  scripted_events_[track] = std::move(events);
}

void FakePlayer::send_now(PlayerEvent event) {
  std::visit(
      [this](auto& message) {
        // Every event alternative with a `generation` member is stamped with the generation of the
        // last load or seek taken; the others are sent as they are.
        if constexpr (requires { message.generation; }) message.generation = generation_;
      },
      event);
  quorvane::MutexLock lock(mutex_);
  // A failed send is ignored, so a closed channel does not stop the event from reaching the other
  // channels.
  for (const auto& sender : event_senders_) (void)sender.send(event);
}

void FakePlayer::send_event(PlayerEvent event) {
  post([this, event = std::move(event)] { send_now(std::move(event)); });
}

void FakePlayer::write_now(AudioPacket packet) {
  packet.generation = generation_;
  // The sink is written outside the lock; only the recorded result needs `mutex_`.
  SinkResult result = sink_->write(std::move(packet), converter_);
  quorvane::MutexLock lock(mutex_);
  sink_results_.push_back(std::move(result));
}

void FakePlayer::write(AudioPacket packet) {
  post([this, packet = std::move(packet)] { write_now(packet); });
}

void FakePlayer::write_ramp(std::uint64_t first, std::uint64_t count, std::size_t packet_samples) {
  // The whole ramp is one job, so a `drain` after this waits for every packet. For example, count
  // 10000 with 4096 samples per packet writes packets of 4096, 4096 and 1808 samples.
  post([this, first, count, packet_samples] {
    for (std::uint64_t done = 0; done < count;) {
      const std::uint64_t size = std::min<std::uint64_t>(packet_samples, count - done);
      std::vector<double> samples(size);
      for (std::uint64_t i = 0; i < size; ++i) samples[i] = ramp_sample(first + done + i);
      write_now(AudioPacket{std::move(samples)});
      done += size;
    }
  });
}

void FakePlayer::write_raw() {
  // Raw bytes rather than samples, written through the same path as `write`.
  write(AudioPacket{std::vector<std::uint8_t>{0x4f, 0x67, 0x67, 0x53}});
}

std::vector<SinkResult> FakePlayer::sink_results() const {
  quorvane::MutexLock lock(mutex_);
  return sink_results_;
}

void FakePlayer::drain() {
  quorvane::MutexLock lock(mutex_);
  // Commands the handle has sent so far are queued first, so they count toward the target.
  queue_commands();
  const std::uint64_t target = jobs_posted_;
  // Jobs posted after the target is taken are not waited for.
  changed_.wait(mutex_, [&]() QUORVANE_REQUIRES(mutex_) { return jobs_done_ >= target || closing_; });
}

std::uint64_t FakePlayer::pending() {
  quorvane::MutexLock lock(mutex_);
  queue_commands();
  // Never negative: `jobs_done_` only counts jobs that were counted in `jobs_posted_` first.
  return jobs_posted_ - jobs_done_;
}

PlayerFactory FakePlayers::factory(std::shared_ptr<FakePlayers> players) {
  // The lambda holds `players` by shared pointer, so the factory keeps the FakePlayers alive for
  // as long as the engine keeps the factory.
  return [players](PlayerConfig config, std::shared_ptr<ServiceSession> session, std::unique_ptr<VolumeSource> volume,
                   SinkBuilder sink_builder) {
    return players->start(std::move(config), std::move(session), std::move(volume), std::move(sink_builder));
  };
}

std::unique_ptr<PlayerHandle> FakePlayers::start(PlayerConfig config, std::shared_ptr<ServiceSession> session,
                                                 std::unique_ptr<VolumeSource> volume, SinkBuilder sink_builder) {
  auto [handle, player] =
      FakePlayer::start(std::move(config), std::move(session), std::move(volume), std::move(sink_builder));
  // The callback holds its own copy of `releases_`, so a release after this FakePlayers is gone
  // still counts safely into the shared counter.
  player->on_released([releases = releases_] {
    {
      quorvane::MutexLock lock(releases->mutex);
      ++releases->count;
    }
    releases->changed.notify_all();
  });
  quorvane::MutexLock lock(mutex_);
  // The pointer stays in the list after its player is released, so `players_made` counts every
  // start.
  players_.push_back(player);
  return std::move(handle);
}

int FakePlayers::await_released(int count, std::chrono::milliseconds limit) const {
  Releases& releases = *releases_;
  quorvane::MutexLock lock(releases.mutex);
  releases.changed.wait_for(releases.mutex, limit,
                            [&]() QUORVANE_REQUIRES(releases.mutex) { return releases.count >= count; });
  // Returned whether the wait was met or ran out; a count below `count` means the limit passed.
  return releases.count;
}

std::vector<FakePlayer*> FakePlayers::players() const {
  quorvane::MutexLock lock(mutex_);
  return players_;
}

int FakePlayers::players_made() const {
  quorvane::MutexLock lock(mutex_);
  return static_cast<int>(players_.size());
}

}  // namespace qs::testkit
