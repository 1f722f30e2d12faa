// One direction of a relayed connection: copies bytes from one socket to the
// other until either side ends, then ends what the other side sends.
#pragma once

#include <array>
#include <memory>

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include "base/no_throw_awaitable.h"

namespace qs::testkit {

inline asio::awaitable<void> pump_bytes(std::shared_ptr<asio::ip::tcp::socket> from,
                                        std::shared_ptr<asio::ip::tcp::socket> to) {
  std::array<char, 16384> buffer;
  for (;;) {
    auto [read_error, count] = co_await from->async_read_some(asio::buffer(buffer), kNoThrowAwaitable);
    if (read_error) break;
    auto [write_error, written] =
        co_await asio::async_write(*to, asio::buffer(buffer.data(), count), kNoThrowAwaitable);
    if (write_error) break;
  }
  asio::error_code ignored;
  to->shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace qs::testkit
