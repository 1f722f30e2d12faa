/*
 * Runs commands through a mutex-guarded deque with at most one drain at a time. push and serve
 * claim a drain under the lock and start it outside. next hands out commands until none are left,
 * then marks the drain over. close empties the queue and wakes the shutdown wait.
 */
#include "engine/command_queue.h"

#include <utility>

namespace qs {

bool reply_abandoned(const EngineCommand& command) {
  return std::visit(
      [](const auto& kind) {
        // Command kinds without an abandonable reply are never treated as abandoned.
        if constexpr (requires { kind.reply.abandoned(); }) {
          return kind.reply.abandoned();
        } else {
          return false;
        }
      },
      command);
}

bool CommandQueue::claim_drain() {
  // No drain is claimed before serve() has set the starter, so commands pushed earlier just wait
  // in the queue.
  if (draining_ || closed_ || commands_.empty() || !start_drain_) return false;
  draining_ = true;
  return true;
}

bool CommandQueue::push(EngineCommand command) {
  bool start = false;
  {
    quorvane::MutexLock lock(mutex_);
    if (closed_) return false;  // `command` is dropped on return, outside the lock
    commands_.push_back(std::move(command));
    start = claim_drain();
  }
  // Called outside the lock, so a drain that runs inline and calls next() cannot deadlock.
  if (start) start_drain_();
  return true;
}

void CommandQueue::serve(DrainStarter start) {
  bool start_now = false;
  {
    quorvane::MutexLock lock(mutex_);
    start_drain_ = std::move(start);
    start_now = claim_drain();
  }
  if (start_now) start_drain_();
}

std::optional<EngineCommand> CommandQueue::next() {
  bool closed = false;
  {
    quorvane::MutexLock lock(mutex_);
    // Once closed, nothing more is handed out, even if commands are still queued.
    if (!closed_ && !commands_.empty()) {
      EngineCommand command = std::move(commands_.front());
      commands_.pop_front();
      return command;
    }
    // Cleared under the same lock as the empty check, so a concurrent push either sees this drain
    // still running or claims a new one.
    draining_ = false;
    closed = closed_;
  }
  // Only the end of the last drain is waited for; an open queue's idle drain wakes nobody.
  if (closed) idle_.notify_all();
  return std::nullopt;
}

void CommandQueue::wait_until_closed_and_idle() {
  quorvane::MutexLock lock(mutex_);
  idle_.wait(mutex_, [this]() QUORVANE_REQUIRES(mutex_) { return closed_ && !draining_; });
}

void CommandQueue::close() {
  std::deque<EngineCommand> dropped;
  {
    quorvane::MutexLock lock(mutex_);
    closed_ = true;
    // The dropped commands and their reply slots are destroyed when `dropped` goes out of scope,
    // after the lock is released.
    dropped.swap(commands_);
  }
  // Wakes the shutdown waiter. It still sleeps until a running drain reaches next() and clears
  // draining_.
  idle_.notify_all();
}

}  // namespace qs
