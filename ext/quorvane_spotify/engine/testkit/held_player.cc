/*
 * Backs a PlayerHandle with no thread. Its commands go to the gate's shared channel, and its
 * failure slot's deleter calls the gate's release, so destroying the handle records the destroying
 * thread's name and blocks while the gate is closed. The gate drains the channel lazily, under its
 * mutex, whenever commands() or release() runs, keeping every command line except event-sender
 * registrations.
 */
#include "engine/testkit/held_player.h"

#include <pthread.h>

#include <optional>
#include <thread>
#include <variant>

#include "engine/testkit/command_lines.h"

namespace qs::testkit {

namespace {

std::string current_thread_name() {
  char name[64] = {};
  // The buffer is zero-filled, so a failed call leaves an empty name.
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

}  // namespace

PlayerGate::PlayerGate() : PlayerGate(PlayerCommandChannel::create()) {}

PlayerGate::PlayerGate(std::pair<PlayerCommandChannel::Sender, PlayerCommandChannel::Receiver> channel)
    : sender_(std::move(channel.first)), receiver_(std::move(channel.second)) {}

void PlayerGate::close() {
  quorvane::MutexLock lock(mutex_);
  closed_ = true;
}

void PlayerGate::open() {
  {
    quorvane::MutexLock lock(mutex_);
    closed_ = false;
  }
  // Notifies after unlocking, so woken releases can take the mutex at once.
  changed_.notify_all();
}

void PlayerGate::take_commands() const {
  while (std::optional<PlayerCommand> command = receiver_.try_receive()) {
    // An event channel's sender is dropped here: nothing is ever sent on it.
    if (!std::holds_alternative<player_commands::AddEventSender>(*command)) {
      commands_.push_back(command_line(*command));
    }
  }
}

std::vector<std::string> PlayerGate::commands() const {
  quorvane::MutexLock lock(mutex_);
  take_commands();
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

void PlayerGate::release() {
  const std::string thread = current_thread_name();
  quorvane::MutexLock lock(mutex_);
  // Commands are taken before the wait, so lines sent before the release are recorded even while
  // it blocks.
  take_commands();
  // If 30 s pass with the gate still closed, the thread is recorded as released anyway.
  changed_.wait_for(mutex_, std::chrono::seconds(30), [&]() QUORVANE_REQUIRES(mutex_) { return !closed_; });
  released_on_.push_back(thread);
  changed_.notify_all();
}

std::unique_ptr<PlayerHandle> held_player(std::shared_ptr<PlayerGate> gate) {
  PlayerCommandChannel::Sender sender = gate->sender_;
  // The handle lets go of its failure slot last, on the releasing thread: the
  // release waits for the gate there.
  PlayerThreadFailure failure(new std::optional<std::string>(), [gate](std::optional<std::string>* slot) {
    delete slot;
    gate->release();
  });
  return std::unique_ptr<PlayerHandle>(new PlayerHandle(std::move(sender), std::thread(), std::move(failure)));
}

}  // namespace qs::testkit
