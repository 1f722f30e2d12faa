// The command dispatcher: runs one command's work on the engine's runtime,
// with the session check before each query, its single reconnect-and-retry
// after a network problem, the Login and Logout steps, and the reply.
//
// Threading: one command at a time, awaited by the engine thread.
#pragma once

#include <asio/awaitable.hpp>

#include <optional>
#include <string_view>

#include "engine/engine_command.h"
#include "engine/engine_context.h"
#include "engine/session_slot.h"

namespace qs {

class Dispatcher {
 public:
  explicit Dispatcher(EngineContext& context) : context_(context) {}

  // Never fails by design: every problem ends in the kind's empty reply. A
  // command whose export has stopped waiting is dropped without running.
  asio::awaitable<void> handle_command(EngineCommand command, SessionSlot& slot);

 private:
  template <typename T, typename Query>
  asio::awaitable<std::optional<T>> run_query(std::string_view label, SessionSlot& slot, Query query);
  asio::awaitable<void> login(SessionSlot& slot);
  void logout(SessionSlot& slot);

  EngineContext& context_;
};

}  // namespace qs
