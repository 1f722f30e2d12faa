// A listener on 127.0.0.1 for the test servers of the kit: it accepts
// connections on a thread of its own and hands each to a coroutine of its
// handler on that thread; its destruction stops the thread and drops every
// connection still held.
//
//   LoopbackAcceptor acceptor([](asio::ip::tcp::socket client) -> asio::awaitable<void> { ... });
//   const std::uint16_t port = acceptor.port();
//
// Threading: the handler's coroutines run on the acceptor's thread;
// `port` may be called from any thread.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <thread>

namespace qs::testkit {

class LoopbackAcceptor {
 public:
  using Handler = std::function<asio::awaitable<void>(asio::ip::tcp::socket)>;

  explicit LoopbackAcceptor(Handler handler);
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;
  ~LoopbackAcceptor();

  std::uint16_t port() const { return port_; }

 private:
  asio::io_context io_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace qs::testkit
