#include "testkit/fake_connect_proxy.h"

#include <array>
#include <chrono>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "base/asio_coroutine_warnings.h"

namespace qs::testkit {

using asio::ip::tcp;

struct FakeConnectProxy::State {
  State(asio::io_context& io, FakeProxyScript s)
      : acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)), script(std::move(s)) {}
  tcp::acceptor acceptor;
  FakeProxyScript script;
  std::string request;
  int connections = 0;
};

namespace {

constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);
using State = FakeConnectProxy::State;

// Copies bytes from one socket to the other until either side ends.
asio::awaitable<void> pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
  std::array<char, 16384> buffer;
  for (;;) {
    auto [read_error, count] = co_await from->async_read_some(asio::buffer(buffer), kNoThrow);
    if (read_error) break;
    auto [write_error, written] = co_await asio::async_write(*to, asio::buffer(buffer.data(), count), kNoThrow);
    if (write_error) break;
  }
  asio::error_code ignored;
  to->shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> serve(std::shared_ptr<State> state, tcp::socket client) {
  std::string request;
  std::array<char, 512> buffer;
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    auto [error, count] = co_await client.async_read_some(asio::buffer(buffer), kNoThrow);
    if (error) co_return;
    request.append(buffer.data(), count);
  }
  state->request = request.substr(0, request.find("\r\n\r\n") + 4);

  if (state->script.relay_port != 0) {
    auto target = std::make_shared<tcp::socket>(client.get_executor());
    auto [connect_error] =
        co_await target->async_connect({asio::ip::address_v4::loopback(), state->script.relay_port}, kNoThrow);
    if (connect_error) co_return;
    static const std::string kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
    co_await asio::async_write(client, asio::buffer(kEstablished), kNoThrow);
    auto shared_client = std::make_shared<tcp::socket>(std::move(client));
    asio::co_spawn(shared_client->get_executor(), pump(shared_client, target), asio::detached);
    co_await pump(target, shared_client);
    co_return;
  }

  asio::steady_timer pause(client.get_executor());
  for (const auto& chunk : state->script.reply_chunks) {
    auto [error, count] = co_await asio::async_write(client, asio::buffer(chunk), kNoThrow);
    if (error) co_return;
    pause.expires_after(std::chrono::milliseconds(3));
    co_await pause.async_wait(kNoThrow);
  }
  if (!state->script.close_after_reply) {
    for (;;) {
      auto [error, count] = co_await client.async_read_some(asio::buffer(buffer), kNoThrow);
      if (error) co_return;
    }
  }
}

asio::awaitable<void> accept_loop(std::shared_ptr<State> state) {
  for (;;) {
    auto [error, socket] = co_await state->acceptor.async_accept(kNoThrow);
    if (error) co_return;
    ++state->connections;
    asio::co_spawn(state->acceptor.get_executor(), serve(state, std::move(socket)), asio::detached);
  }
}

}  // namespace

FakeConnectProxy::FakeConnectProxy(asio::io_context& io, FakeProxyScript script)
    : state_(std::make_shared<State>(io, std::move(script))) {
  asio::co_spawn(io, accept_loop(state_), asio::detached);
}

FakeConnectProxy::~FakeConnectProxy() {
  asio::error_code ignored;
  state_->acceptor.close(ignored);
}

std::uint16_t FakeConnectProxy::port() const { return state_->acceptor.local_endpoint().port(); }
const std::string& FakeConnectProxy::request() const { return state_->request; }
int FakeConnectProxy::connections() const { return state_->connections; }

}  // namespace qs::testkit
