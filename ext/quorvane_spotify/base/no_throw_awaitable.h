// The completion token of awaited operations whose failure is an answer, not an
// exception: `auto [error, count] = co_await socket.async_read_some(buffer,
// kNoThrowAwaitable);` hands back the error code with the results.
#pragma once

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace qs {

inline constexpr auto kNoThrowAwaitable = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace qs
