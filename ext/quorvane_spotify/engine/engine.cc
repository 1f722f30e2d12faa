#include "engine/engine.h"

#include <exception>
#include <future>
#include <new>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <fmt/format.h>

#include "base/asio_coroutine_warnings.h"
#include "base/fatal.h"
#include "engine/base/log.h"
#include "engine/dispatcher.h"

namespace qs {

namespace {

// One command, its faults caught where they happen: an exception object
// never travels to the engine thread.
asio::awaitable<void> handle_guarded(Dispatcher& dispatcher, EngineCommand command, SessionSlot& slot) {
  try {
    auto handling = dispatcher.handle_command(std::move(command), slot);
    co_await std::move(handling);
  } catch (const std::bad_alloc&) {
    fatal("out of memory");
  } catch (...) {
    // The command's reply slot went with it: its export has the empty answer.
    log_line("[spotify] internal fault while handling a command");
  }
}

// The queue's one consumer: its commands, one at a time, each to its end.
asio::awaitable<void> drain(CommandQueue& queue, Dispatcher& dispatcher, SessionSlot& slot) {
  while (std::optional<EngineCommand> command = queue.next()) {
    co_await handle_guarded(dispatcher, std::move(*command), slot);
  }
}

}  // namespace

Engine::Engine(Services services, EngineTimings timings, EngineOptions options)
    : timings_(timings),
      services_(std::move(services)),
      context_{state_, services_, timings_, {}, {}},
      start_thread_(std::move(options.start_thread)) {
  context_.work = options.work(context_);
  // The first callers wait until the runtime is up (or has failed), so that
  // what they read afterwards is settled.
  auto started = std::make_shared<std::promise<void>>();
  std::future<void> ready = started->get_future();
  try {
    thread_ = start_thread_(platform::ThreadRole::kEngine, [this, started] { run(*started); });
  } catch (const std::system_error& refused) {
    throw std::system_error(refused.code(), "spotify-thread");
  }
  ready.wait();
}

Engine::~Engine() {
  queue_.close();
  if (thread_.joinable()) thread_.join();
}

void Engine::post_control(ControlAction action, std::int64_t argument) {
  ControlCommand command{action, argument};
  if (action == ControlAction::kSeekRelative) {
    // An ended stream is drained to its end: a seek on it does nothing.
    std::shared_ptr<PcmFeed> feed = state_.current_stream();
    if (feed && !feed->ended.load()) command.reads = ReadHold(std::move(feed), timings_.seek_read_hold);
  }
  post(std::move(command));
}

void Engine::run(std::promise<void>& started) {
  std::unique_ptr<EngineRuntime> runtime;
  try {
    runtime = std::make_unique<EngineRuntime>(start_thread_);
  } catch (const std::bad_alloc&) {
    fatal("out of memory");
  } catch (const std::exception& failure) {
    log_line(fmt::format("[spotify] asynchronous runtime failed: {}", failure.what()));
    state_.set_login_state(LoginState{LoginState::Kind::kFailed, "runtime"});
    queue_.close();
    started.set_value();
    return;
  }
  context_.runtime = runtime->executors();
  started.set_value();

  Dispatcher dispatcher(context_);
  SessionSlot slot;
  asio::io_context& io = runtime->io();
  // The starter is only called while the queue is open, and this thread waits
  // below until it is closed, so what it refers to outlives every drain.
  queue_.serve([this, &io, &dispatcher, &slot] {
    // handle_guarded keeps every fault of a command inside; what is left is a
    // frame that could not be allocated. The completion is a plain function, not
    // a future's, which would go through asio's process-wide system executor,
    // gone while the process exits with the engine still running.
    asio::co_spawn(io, drain(queue_, dispatcher, slot), [](const std::exception_ptr& failure) {
      if (failure) fatal("out of memory");
    });
  });
  queue_.wait_until_closed_and_idle();
  // Closed: release the session and the player before the runtime they use.
  slot = SessionSlot{};
  runtime.reset();
}

}  // namespace qs
