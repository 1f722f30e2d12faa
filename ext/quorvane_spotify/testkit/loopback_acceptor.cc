#include "testkit/loopback_acceptor.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <memory>
#include <utility>

#include "base/no_throw_awaitable.h"

namespace qs::testkit {

using asio::ip::tcp;

LoopbackAcceptor::LoopbackAcceptor(Handler handler) {
  // Port 0 lets the system pick a free port. The acceptor is shared with the loop coroutine so it
  // lives as long as the loop does.
  auto acceptor = std::make_shared<tcp::acceptor>(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  port_ = acceptor->local_endpoint().port();
  asio::co_spawn(
      io_,
      [acceptor, handler = std::move(handler)]() -> asio::awaitable<void> {
        for (;;) {
          auto [error, socket] = co_await acceptor->async_accept(kNoThrowAwaitable);
          // Any accept error ends the loop, and no further connections are taken.
          if (error) co_return;
          asio::co_spawn(acceptor->get_executor(), handler(std::move(socket)), asio::detached);
        }
      },
      asio::detached);
  // port_ is written before the thread starts and never again, so port() needs no lock.
  thread_ = std::thread([this] { io_.run(); });
}

LoopbackAcceptor::~LoopbackAcceptor() {
  // stop() makes run() return so the join finishes; the pending coroutines and their sockets go
  // when io_ is destroyed afterwards.
  io_.stop();
  thread_.join();
}

}  // namespace qs::testkit
