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
  Result<PendingResponse> pending = client.request(std::move(request));
  if (!pending) co_return fail(std::move(pending).error());
  Result<HttpResponse> response = co_await pending->response();
  if (!response) co_return fail(std::move(response).error());
  Result<std::string> body = co_await response->body.read_all();
  if (!body) co_return fail(std::move(body).error());
  co_return std::pair(response->head, std::move(*body));
}

}  // namespace qs::testkit
