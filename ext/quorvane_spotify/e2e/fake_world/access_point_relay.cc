/*
 * Relays each loopback connection to the target port on the relay's own io_context thread:
 * accept_loop makes a Pair per connection, relay connects its server side and runs two pumps, and
 * drop reaches the live pairs by posting onto that thread, the only one that touches pairs_.
 */
#include "e2e/fake_world/access_point_relay.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>

#include <array>
#include <future>
#include <utility>

#include "base/asio_coroutine_warnings.h"

namespace qs::world {

using asio::ip::tcp;

// The two sockets of one relayed connection, shared between the relay coroutine and pairs_.
struct AccessPointRelay::Pair {
  explicit Pair(asio::io_context& io) : client(io), server(io) {}
  tcp::socket client;
  tcp::socket server;
};

namespace {

// Copies one direction until a read or write fails, end of stream included, then stops sending on
// the other socket so that its peer sees the end.
asio::awaitable<void> pump(tcp::socket& from, tcp::socket& to) {
  std::array<char, 16384> buffer;
  for (;;) {
    asio::error_code error;
    const std::size_t n = co_await from.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
    if (error) break;
    co_await asio::async_write(to, asio::buffer(buffer.data(), n), asio::redirect_error(asio::use_awaitable, error));
    if (error) break;
  }
  asio::error_code ignored;
  to.shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

AccessPointRelay::AccessPointRelay(std::uint16_t target_port)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), target_port_(target_port) {
  // Port 0 lets the system choose; the chosen one is read back for port().
  port_ = acceptor_.local_endpoint().port();
  asio::co_spawn(io_, accept_loop(), asio::detached);
  // Started last, after accept_loop is queued, so run() has work and does not return at once.
  thread_ = std::thread([this] { io_.run(); });
}

AccessPointRelay::~AccessPointRelay() {
  io_.stop();
  thread_.join();
}

asio::awaitable<void> AccessPointRelay::accept_loop() {
  for (;;) {
    auto pair = std::make_shared<Pair>(io_);
    asio::error_code error;
    co_await acceptor_.async_accept(pair->client, asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    ++accepted_;
    if (refusing_) {
      pair->client.close(error);
      continue;
    }
    asio::co_spawn(io_, relay(std::move(pair)), asio::detached);
  }
}

asio::awaitable<void> AccessPointRelay::relay(std::shared_ptr<Pair> pair) {
  asio::error_code error;
  co_await pair->server.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), target_port_),
                                      asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return;
  // Added only once connected, so drop counts and resets only connections that are being relayed.
  pairs_.insert(pair);
  using namespace asio::experimental::awaitable_operators;
  // Waits for both directions to end; when one pump ends, the other keeps running until its own
  // read or write fails.
  co_await (pump(pair->client, pair->server) && pump(pair->server, pair->client));
  pairs_.erase(pair);
}

int AccessPointRelay::drop() {
  std::future<int> dropped = asio::post(io_, asio::use_future([this] {
    const int count = static_cast<int>(pairs_.size());
    for (const auto& pair : pairs_) {
      asio::error_code ignored;
      // A zero linger time makes the close a reset, as a lost connection reads.
      pair->client.set_option(asio::socket_base::linger(true, 0), ignored);
      pair->client.close(ignored);
      pair->server.close(ignored);
    }
    pairs_.clear();
    return count;
  }));
  // Blocks until the posted task runs on the relay's thread; the closes make the pumps' pending
  // operations fail, so each relay ends and erases its pair from an already cleared set.
  return dropped.get();
}

}  // namespace qs::world
