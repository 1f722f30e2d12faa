// The engine's shared state: five parts, each behind a lock of its own, read
// and written by the engine's commands and tasks and by the exports' threads.
//
// Lock rule: a path holds one of these locks at a time, each only for the
// access at hand, with one exception: while `held_position_ms` is locked
// (`with_held_position`), the others may be taken one after another. A feed's
// own locks may be taken inside `with_current_stream`, never the reverse.
//
// Threading: every member may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "common/mutex.h"
#include "engine/base/json_shapes.h"
#include "engine/base/pcm_feed.h"
#include "engine/base/state_words.h"

namespace qs {

class EngineState {
 public:
  LoginState login_state() const;
  void set_login_state(LoginState state);

  std::shared_ptr<PcmFeed> current_stream() const;
  void set_current_stream(std::shared_ptr<PcmFeed> feed);
  // Runs `action(std::shared_ptr<PcmFeed>&)` under the current_stream lock.
  template <typename Action>
  decltype(auto) with_current_stream(Action&& action) {
    quorvane::MutexLock lock(current_stream_mutex_);
    return std::forward<Action>(action)(current_stream_);
  }

  NowPlayingRecord now_playing() const;
  void set_now_playing(NowPlayingRecord record);
  // Runs `action(NowPlayingRecord&)` under the now_playing lock.
  template <typename Action>
  decltype(auto) with_now_playing(Action&& action) {
    quorvane::MutexLock lock(now_playing_mutex_);
    return std::forward<Action>(action)(now_playing_);
  }

  std::uint32_t stream_start_ms() const;
  void set_stream_start_ms(std::uint32_t position);

  // Numbers each Open, seek and resume, so that the player's output and reports
  // from before one are told apart from those after it (player_messages.h).
  std::uint64_t new_generation() { return generation_.fetch_add(1) + 1; }
  std::uint64_t generation() const { return generation_.load(); }
  // Starts a new generation on `feed`, the current stream's: its reads deliver
  // nothing until the player confirms it, and it takes no audio decoded before.
  // Answers the generation, to be handed to the player with its seek or load.
  std::uint64_t hold_for_new_generation(PcmFeed& feed);

  std::optional<std::uint32_t> held_position_ms() const;
  void set_held_position_ms(std::optional<std::uint32_t> position);
  // Runs `action(std::optional<std::uint32_t>&)` under the held_position_ms
  // lock; the action may take the other parts' locks.
  template <typename Action>
  decltype(auto) with_held_position(Action&& action) {
    quorvane::MutexLock lock(held_position_mutex_);
    return std::forward<Action>(action)(held_position_ms_);
  }

 private:
  std::atomic<std::uint64_t> generation_{0};
  // Outermost: may be held while one of the four below is taken.
  mutable quorvane::Mutex held_position_mutex_;
  std::optional<std::uint32_t> held_position_ms_ QUORVANE_GUARDED_BY(held_position_mutex_);

  mutable quorvane::Mutex login_state_mutex_ QUORVANE_ACQUIRED_AFTER(held_position_mutex_);
  LoginState login_state_ QUORVANE_GUARDED_BY(login_state_mutex_);
  mutable quorvane::Mutex current_stream_mutex_ QUORVANE_ACQUIRED_AFTER(held_position_mutex_)
      QUORVANE_ACQUIRED_BEFORE(PcmFeed::state_mutex_, PcmFeed::format_mutex_, PcmFeed::queue_mutex_);
  std::shared_ptr<PcmFeed> current_stream_ QUORVANE_GUARDED_BY(current_stream_mutex_);
  mutable quorvane::Mutex now_playing_mutex_ QUORVANE_ACQUIRED_AFTER(held_position_mutex_);
  NowPlayingRecord now_playing_ QUORVANE_GUARDED_BY(now_playing_mutex_);
  mutable quorvane::Mutex stream_start_mutex_ QUORVANE_ACQUIRED_AFTER(held_position_mutex_);
  std::uint32_t stream_start_ms_ QUORVANE_GUARDED_BY(stream_start_mutex_) = 0;
};

}  // namespace qs
