#include "engine/testkit/fake_player.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace qs::testkit {

double ramp_sample(std::uint64_t index) { return (static_cast<double>(index % 2001) - 1000.0) / 700.0; }

PlayerEvent player_event(EventKind kind, const std::string& track, std::uint32_t position_ms) {
  namespace events = player_events;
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
  return events::PlayRequestIdChanged{0};
}

FakePlayer::FakePlayer(PlayerConfig config, std::shared_ptr<ServiceSession> session,
                       std::unique_ptr<VolumeSource> volume, SinkFactory sink_factory)
    : config_(std::move(config)),
      session_(std::move(session)),
      volume_(std::move(volume)),
      sink_factory_(std::move(sink_factory)),
      converter_(config_.ditherer),
      thread_([this] { run(); }) {}

FakePlayer::~FakePlayer() {
  {
    quorvane::MutexLock lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  thread_.join();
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
  sink_ = sink_factory_();
  sink_factory_ = nullptr;
  for (;;) {
    std::function<void()> job;
    {
      quorvane::MutexLock lock(mutex_);
      changed_.wait(mutex_, [this]() QUORVANE_REQUIRES(mutex_) { return closing_ || !jobs_.empty(); });
      if (jobs_.empty()) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
    {
      quorvane::MutexLock lock(mutex_);
      ++jobs_done_;
    }
    changed_.notify_all();
  }
  // Gone: the event channels close with their senders.
  std::vector<PlayerEventChannel::Sender> senders;
  {
    quorvane::MutexLock lock(mutex_);
    senders.swap(event_senders_);
  }
  sink_.reset();
}

void FakePlayer::post(std::function<void()> job) {
  {
    quorvane::MutexLock lock(mutex_);
    if (closing_) return;
    jobs_.push_back(std::move(job));
    ++jobs_posted_;
  }
  changed_.notify_all();
}

void FakePlayer::record(std::string command) {
  post([this, command = std::move(command)] {
    quorvane::MutexLock lock(mutex_);
    commands_.push_back(command);
  });
}

std::vector<std::string> FakePlayer::commands() const {
  quorvane::MutexLock lock(mutex_);
  return commands_;
}

void FakePlayer::script_events(const std::string& track, std::vector<PlayerEvent> events) {
  quorvane::MutexLock lock(mutex_);
  scripted_events_[track] = std::move(events);
}

void FakePlayer::send_now(PlayerEvent event) {
  std::visit(
      [this](auto& message) {
        if constexpr (requires { message.generation; }) message.generation = generation_;
      },
      event);
  quorvane::MutexLock lock(mutex_);
  for (const auto& sender : event_senders_) (void)sender.send(event);
}

void FakePlayer::send_event(PlayerEvent event) {
  post([this, event = std::move(event)] { send_now(std::move(event)); });
}

void FakePlayer::write_now(AudioPacket packet) {
  packet.generation = generation_;
  SinkResult result = sink_->write(std::move(packet), converter_);
  quorvane::MutexLock lock(mutex_);
  sink_results_.push_back(std::move(result));
}

void FakePlayer::write(AudioPacket packet) {
  post([this, packet = std::move(packet)] { write_now(packet); });
}

void FakePlayer::write_ramp(std::uint64_t first, std::uint64_t count, std::size_t packet_samples) {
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
  write(AudioPacket{std::vector<std::uint8_t>{0x4f, 0x67, 0x67, 0x53}});
}

std::vector<SinkResult> FakePlayer::sink_results() const {
  quorvane::MutexLock lock(mutex_);
  return sink_results_;
}

void FakePlayer::drain() {
  quorvane::MutexLock lock(mutex_);
  const std::uint64_t target = jobs_posted_;
  changed_.wait(mutex_, [&]() QUORVANE_REQUIRES(mutex_) { return jobs_done_ >= target || closing_; });
}

std::uint64_t FakePlayer::pending() const {
  quorvane::MutexLock lock(mutex_);
  return jobs_posted_ - jobs_done_;
}

void FakePlayer::load(SpotifyUri track, bool start_playing, std::uint32_t position_ms, std::uint64_t generation) {
  std::string uri = track.to_uri();
  post([this, uri = std::move(uri), start_playing, position_ms, generation] {
    generation_ = generation;
    std::vector<PlayerEvent> events;
    {
      quorvane::MutexLock lock(mutex_);
      commands_.push_back(fmt::format("load {} {} {}", uri, start_playing ? "play" : "pause", position_ms));
      if (auto scripted = scripted_events_.find(uri); scripted != scripted_events_.end()) events = scripted->second;
    }
    for (const PlayerEvent& event : events) send_now(event);
  });
}
void FakePlayer::play() { record("play"); }
void FakePlayer::pause() { record("pause"); }
void FakePlayer::stop() { record("stop"); }
void FakePlayer::seek(std::uint32_t position_ms, std::uint64_t generation) {
  post([this, position_ms, generation] {
    generation_ = generation;
    quorvane::MutexLock lock(mutex_);
    commands_.push_back(fmt::format("seek {}", position_ms));
  });
}

PlayerEventChannel::Receiver FakePlayer::event_channel() {
  auto [sender, receiver] = PlayerEventChannel::create();
  quorvane::MutexLock lock(mutex_);
  event_senders_.push_back(std::move(sender));
  return std::move(receiver);
}

std::unique_ptr<ServicePlayer> FakePlayerService::create_player(PlayerConfig config,
                                                                std::shared_ptr<ServiceSession> session,
                                                                std::unique_ptr<VolumeSource> volume,
                                                                SinkFactory sink_factory) {
  auto player = std::make_unique<FakePlayer>(std::move(config), std::move(session), std::move(volume),
                                             std::move(sink_factory));
  player->on_released([releases = releases_] {
    {
      quorvane::MutexLock lock(releases->mutex);
      ++releases->count;
    }
    releases->changed.notify_all();
  });
  quorvane::MutexLock lock(mutex_);
  players_.push_back(player.get());
  return player;
}

int FakePlayerService::await_released(int count, std::chrono::milliseconds limit) const {
  Releases& releases = *releases_;
  quorvane::MutexLock lock(releases.mutex);
  releases.changed.wait_for(releases.mutex, limit,
                            [&]() QUORVANE_REQUIRES(releases.mutex) { return releases.count >= count; });
  return releases.count;
}

std::vector<FakePlayer*> FakePlayerService::players() const {
  quorvane::MutexLock lock(mutex_);
  return players_;
}

int FakePlayerService::players_made() const {
  quorvane::MutexLock lock(mutex_);
  return static_cast<int>(players_.size());
}

}  // namespace qs::testkit
