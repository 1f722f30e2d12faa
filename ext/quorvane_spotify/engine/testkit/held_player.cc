#include "engine/testkit/held_player.h"

#include <pthread.h>

#include <fmt/format.h>

namespace qs::testkit {

namespace {

std::string current_thread_name() {
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

}  // namespace

void PlayerGate::close() {
  quorvane::MutexLock lock(mutex_);
  closed_ = true;
}

void PlayerGate::open() {
  {
    quorvane::MutexLock lock(mutex_);
    closed_ = false;
  }
  changed_.notify_all();
}

std::vector<std::string> PlayerGate::commands() const {
  quorvane::MutexLock lock(mutex_);
  return commands_;
}

std::vector<std::string> PlayerGate::released_on() const {
  quorvane::MutexLock lock(mutex_);
  return released_on_;
}

int PlayerGate::await_released(int count, std::chrono::milliseconds limit) const {
  quorvane::MutexLock lock(mutex_);
  changed_.wait_for(mutex_, limit, [&]() QUORVANE_REQUIRES(mutex_) {
    return static_cast<int>(released_on_.size()) >= count;
  });
  return static_cast<int>(released_on_.size());
}

void PlayerGate::record(std::string command) {
  quorvane::MutexLock lock(mutex_);
  commands_.push_back(std::move(command));
}

void PlayerGate::release() {
  const std::string thread = current_thread_name();
  quorvane::MutexLock lock(mutex_);
  changed_.wait_for(mutex_, std::chrono::seconds(30), [&]() QUORVANE_REQUIRES(mutex_) { return !closed_; });
  released_on_.push_back(thread);
  changed_.notify_all();
}

void HeldPlayer::load(SpotifyUri track, bool start_playing, std::uint32_t position_ms, std::uint64_t) {
  gate_->record(fmt::format("load {} {} {}", track.to_uri(), start_playing ? "play" : "pause",
                            position_ms));
}

void HeldPlayer::seek(std::uint32_t position_ms, std::uint64_t) { gate_->record(fmt::format("seek {}", position_ms)); }

PlayerEventChannel::Receiver HeldPlayer::event_channel() {
  auto [sender, receiver] = PlayerEventChannel::create();
  quorvane::MutexLock lock(mutex_);
  event_senders_.push_back(std::move(sender));
  return std::move(receiver);
}

}  // namespace qs::testkit
