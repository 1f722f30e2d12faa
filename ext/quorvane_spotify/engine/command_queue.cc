#include "engine/command_queue.h"

#include <utility>

namespace qs {

bool reply_abandoned(const EngineCommand& command) {
  return std::visit(
      [](const auto& kind) {
        if constexpr (requires { kind.reply.abandoned(); }) {
          return kind.reply.abandoned();
        } else {
          return false;
        }
      },
      command);
}

bool CommandQueue::push(EngineCommand command) {
  {
    quorvane::MutexLock lock(mutex_);
    if (closed_) return false;  // `command` is dropped on return, outside the lock
    commands_.push_back(std::move(command));
  }
  ready_.notify_one();
  return true;
}

std::optional<EngineCommand> CommandQueue::pop() {
  quorvane::MutexLock lock(mutex_);
  ready_.wait(mutex_, [this]() QUORVANE_REQUIRES(mutex_) { return closed_ || !commands_.empty(); });
  if (closed_) return std::nullopt;
  EngineCommand command = std::move(commands_.front());
  commands_.pop_front();
  return command;
}

void CommandQueue::close() {
  std::deque<EngineCommand> dropped;
  {
    quorvane::MutexLock lock(mutex_);
    closed_ = true;
    dropped.swap(commands_);
  }
  ready_.notify_all();
}

}  // namespace qs
