/*
 * Accessors for the engine's shared state. Each field has its own mutex: getters return a copy
 * taken under the lock, and setters replace the value under the lock. A reader of one field
 * therefore never waits on another field's lock, but no two fields are read together atomically.
 */
#include "engine/engine_state.h"

namespace qs {

LoginState EngineState::login_state() const {
  quorvane::MutexLock lock(login_state_mutex_);
  return login_state_;
}

void EngineState::set_login_state(LoginState state) {
  quorvane::MutexLock lock(login_state_mutex_);
  login_state_ = std::move(state);
}

std::shared_ptr<PcmFeed> EngineState::current_stream() const {
  quorvane::MutexLock lock(current_stream_mutex_);
  return current_stream_;
}

void EngineState::set_current_stream(std::shared_ptr<PcmFeed> feed) {
  // Declared before the lock, so it is destroyed after the lock is released. Releasing the last
  // reference to the old feed therefore runs outside the mutex.
  std::shared_ptr<PcmFeed> previous;  // released outside the lock
  quorvane::MutexLock lock(current_stream_mutex_);
  previous = std::exchange(current_stream_, std::move(feed));
}

NowPlayingRecord EngineState::now_playing() const {
  quorvane::MutexLock lock(now_playing_mutex_);
  return now_playing_;
}

void EngineState::set_now_playing(NowPlayingRecord record) {
  quorvane::MutexLock lock(now_playing_mutex_);
  now_playing_ = std::move(record);
}

std::uint32_t EngineState::stream_start_ms() const {
  quorvane::MutexLock lock(stream_start_mutex_);
  return stream_start_ms_;
}

void EngineState::set_stream_start_ms(std::uint32_t position) {
  quorvane::MutexLock lock(stream_start_mutex_);
  stream_start_ms_ = position;
}

std::optional<std::uint32_t> EngineState::held_position_ms() const {
  quorvane::MutexLock lock(held_position_mutex_);
  return held_position_ms_;
}

void EngineState::set_held_position_ms(std::optional<std::uint32_t> position) {
  quorvane::MutexLock lock(held_position_mutex_);
  held_position_ms_ = position;
}

// Takes a new generation number, marks the feed to discard, starts the feed's generation with that
// number in that order, and returns the number.
std::uint64_t EngineState::hold_for_new_generation(PcmFeed& feed) {
  const std::uint64_t generation = new_generation();
  feed.discard.store(true);
  feed.begin_generation(generation);
  return generation;
}

}  // namespace qs
