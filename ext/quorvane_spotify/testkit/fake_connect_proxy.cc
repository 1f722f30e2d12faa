/*
 * Runs a CONNECT proxy on a loopback port chosen by the system, in the caller's io_context. The
 * constructor spawns an accept loop that counts each connection and spawns one answering coroutine
 * per client. All of them share one State through a shared_ptr, which stays alive as long as any
 * of them holds it. Each coroutine reads the request head into State, replacing any head recorded
 * earlier, then either relays to the scripted port or writes the scripted chunks.
 */
#include "testkit/fake_connect_proxy.h"

#include <array>
#include <chrono>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "base/asio_coroutine_warnings.h"
#include "base/no_throw_awaitable.h"
#include "testkit/socket_pump.h"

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

// Records the request head, then relays or plays the script.
asio::awaitable<void> answer_proxy_client(std::shared_ptr<FakeConnectProxy::State> state, tcp::socket client) {
  std::string request;
  std::array<char, 512> buffer;
  // Reads until the blank line that ends the head, or until 64 KiB have arrived. A read error or
  // the client closing ends the connection with nothing recorded.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    auto [error, count] = co_await client.async_read_some(asio::buffer(buffer), kNoThrowAwaitable);
    if (error) co_return;
    request.append(buffer.data(), count);
  }
  state->request = request.substr(0, request.find("\r\n\r\n") + 4);

  // The 200 goes out only once the target accepts. If that connect fails, the client gets no
  // reply, and its socket closes as this coroutine ends.
  if (state->script.relay_port != 0) {
    auto target = std::make_shared<tcp::socket>(client.get_executor());
    auto [connect_error] =
        co_await target->async_connect({asio::ip::address_v4::loopback(), state->script.relay_port}, kNoThrowAwaitable);
    if (connect_error) co_return;
    static const std::string kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
    co_await asio::async_write(client, asio::buffer(kEstablished), kNoThrowAwaitable);
    // Both sockets are shared so that the detached client-to-target pump and this target-to-client
    // pump each keep them alive. This coroutine ends when the target-to-client direction does.
    auto shared_client = std::make_shared<tcp::socket>(std::move(client));
    asio::co_spawn(shared_client->get_executor(), pump_bytes(shared_client, target), asio::detached);
    co_await pump_bytes(target, shared_client);
    co_return;
  }

  // The 3 ms pause after each chunk keeps the chunks apart as separate writes.
  asio::steady_timer pause(client.get_executor());
  for (const auto& chunk : state->script.reply_chunks) {
    auto [error, count] = co_await asio::async_write(client, asio::buffer(chunk), kNoThrowAwaitable);
    if (error) co_return;
    pause.expires_after(std::chrono::milliseconds(3));
    co_await pause.async_wait(kNoThrowAwaitable);
  }
  // Reads and discards until the client closes or a read fails, which holds the connection open.
  // Otherwise the socket closes as the coroutine returns.
  if (!state->script.close_after_reply) {
    for (;;) {
      auto [error, count] = co_await client.async_read_some(asio::buffer(buffer), kNoThrowAwaitable);
      if (error) co_return;
    }
  }
}

asio::awaitable<void> accept_proxy_clients(std::shared_ptr<FakeConnectProxy::State> state) {
  for (;;) {
    auto [error, socket] = co_await state->acceptor.async_accept(kNoThrowAwaitable);
    if (error) co_return;
    ++state->connections;
    asio::co_spawn(state->acceptor.get_executor(), answer_proxy_client(state, std::move(socket)), asio::detached);
  }
}

}  // namespace

FakeConnectProxy::FakeConnectProxy(asio::io_context& io, FakeProxyScript script)
    : state_(std::make_shared<State>(io, std::move(script))) {
  asio::co_spawn(io, accept_proxy_clients(state_), asio::detached);
}

FakeConnectProxy::~FakeConnectProxy() {
  asio::error_code ignored;
  state_->acceptor.close(ignored);
}

std::uint16_t FakeConnectProxy::port() const { return state_->acceptor.local_endpoint().port(); }
const std::string& FakeConnectProxy::request() const { return state_->request; }
int FakeConnectProxy::connections() const { return state_->connections; }

}  // namespace qs::testkit
