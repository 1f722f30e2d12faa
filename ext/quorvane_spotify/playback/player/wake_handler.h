// A completion handler bound to the player's executor and to a cancellation
// slot, for the waits that wake the player.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/cancellation_signal.hpp>

#include <functional>
#include <system_error>
#include <utility>

namespace qs {

template <typename... Values>
class WakeHandler {
 public:
  using executor_type = asio::any_io_executor;
  using cancellation_slot_type = asio::cancellation_slot;

  WakeHandler(asio::any_io_executor executor, asio::cancellation_slot slot,
              std::function<void(std::error_code, Values...)> body)
      : executor_(std::move(executor)), slot_(slot), body_(std::move(body)) {}

  executor_type get_executor() const noexcept { return executor_; }
  cancellation_slot_type get_cancellation_slot() const noexcept { return slot_; }

  void operator()(std::error_code error, Values... values) { body_(error, std::move(values)...); }

 private:
  asio::any_io_executor executor_;
  asio::cancellation_slot slot_;
  std::function<void(std::error_code, Values...)> body_;
};

}  // namespace qs
