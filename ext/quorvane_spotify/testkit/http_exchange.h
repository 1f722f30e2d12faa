// One request through an HttpClient, answered with its head and whole body.
#pragma once

#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "session/http/http_client.h"

namespace qs::testkit {

// A free function, not a lambda: the coroutine must not refer to a closure
// that ends before it does.
inline asio::awaitable<Result<std::pair<HttpResponseHead, std::string>>> fetch_all(HttpClient& client,
                                                                                   HttpRequest request) {
  PendingResponse pending = QS_CO_TRY(client.request(std::move(request)));
  QS_CO_TRY_ASSIGN(HttpResponse response, co_await pending.response());
  QS_CO_TRY_ASSIGN(std::string body, co_await response.body.read_all());
  co_return std::pair(response.head, std::move(body));
}

}  // namespace qs::testkit
