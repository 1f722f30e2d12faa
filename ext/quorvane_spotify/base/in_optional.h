// in_optional: an operation's value, in an optional.
//
//   asio::co_spawn(executor, in_optional(AudioItem::resolve(session, uri)),
//                  [](std::exception_ptr failure, std::optional<Result<AudioItem>> item) { ... });
//
// asio's co_spawn, and the `||` of its awaitable operators, hand their
// completion a default-constructed value when the operation ended otherwise
// (an exception, the other side of `||` first), so the value must have one:
// Result and the records have none, and travel in an optional instead.
#pragma once

#include <asio/awaitable.hpp>

#include <optional>
#include <utility>

#include "base/asio_coroutine_warnings.h"

namespace qs {

template <typename T>
asio::awaitable<std::optional<T>> in_optional(asio::awaitable<T> operation) {
  co_return co_await std::move(operation);
}

}  // namespace qs
