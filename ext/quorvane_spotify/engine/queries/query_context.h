// What every query and lookup works with: the command's session and latch,
// the metadata service, the time limit of one request and the runtime's
// workers, on which lookup tasks run. Tasks take a copy, so each owns its
// references whatever the query that started it does meanwhile.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/network_latch.h"
#include "engine/services.h"
#include "engine/timed_request.h"

namespace qs {

struct QueryContext {
  std::shared_ptr<ServiceSession> session;
  std::shared_ptr<NetworkLatch> latch;
  std::shared_ptr<MetadataService> metadata;
  std::chrono::milliseconds request_limit{8000};
  asio::any_io_executor workers;

  // `timed_request` under this context's latch and limit. The context must
  // outlive the awaitable: coroutines hold their context by value.
  template <typename T>
  asio::awaitable<std::optional<T>> request(std::string label, asio::awaitable<Result<T>> request) const {
    return timed_request<T>(std::move(label), *latch, request_limit, std::move(request));
  }

  // The same for a request of the session's own, which the request then keeps
  // alive: one left behind at the time limit may end after the query.
  template <typename T>
  asio::awaitable<std::optional<T>> session_request(std::string label,
                                                    asio::awaitable<Result<T>> request) const {
    return this->request<T>(std::move(label), holding(session, std::move(request)));
  }

 private:
  template <typename T>
  static asio::awaitable<T> holding(std::shared_ptr<ServiceSession>, asio::awaitable<T> operation) {
    co_return co_await std::move(operation);
  }
};

}  // namespace qs
