/*
 * An HTTP CONNECT relay on loopback for tests. For each accepted client it reads the request head
 * and records it in the shared list. A CONNECT line gets a TCP connection to the named host and
 * port, a 200 reply, and bytes pumped both ways. Any other request gets a 405. The relay and each
 * client coroutine hold the shared state through shared_ptr, so a coroutine that outlives the
 * relay still writes to live storage. requests() copies the recorded heads under the mutex.
 */
#include "testkit/connect_relay.h"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <vector>
#include <charconv>

#include "common/mutex.h"
#include "testkit/socket_pump.h"

namespace qs::testkit {
namespace {

using asio::ip::tcp;

}  // namespace

struct ConnectRelay::Shared {
  mutable quorvane::Mutex mutex;
  std::vector<std::string> requests QUORVANE_GUARDED_BY(mutex);
};

namespace {

asio::awaitable<void> relay_connect_request(std::shared_ptr<ConnectRelay::Shared> shared, tcp::socket client_socket) {
  auto client = std::make_shared<tcp::socket>(std::move(client_socket));
  // Any exception ends this client's handling quietly, with no reply. Examples are a host that
  // make_address cannot parse as an IP literal, or a failed connect to the target.
  try {
    std::string buffer;
    const std::size_t head_end =
        co_await asio::async_read_until(*client, asio::dynamic_buffer(buffer), "\r\n\r\n", asio::use_awaitable);
    // head_end counts the delimiter, so subtracting 4 drops the "\r\n\r\n".
    const std::string head = buffer.substr(0, head_end - 4);
    buffer.erase(0, head_end);
    {
      quorvane::MutexLock lock(shared->mutex);
      shared->requests.push_back(head);
    }
    // "CONNECT host:port HTTP/1.1"
    const std::string line = head.substr(0, head.find("\r\n"));
    const std::size_t space = line.find(' ');
    const std::size_t last_space = line.rfind(' ');
    // If the first and last spaces are the same, the line has no version part, so it is refused.
    if (line.substr(0, space) != "CONNECT" || last_space == space) {
      const std::string refusal = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
      co_await asio::async_write(*client, asio::buffer(refusal), asio::use_awaitable);
      co_return;
    }
    // For "CONNECT [::1]:443 HTTP/1.1" the authority is "[::1]:443", the host "::1" once the
    // brackets are stripped, and the port 443.
    const std::string authority = line.substr(space + 1, last_space - space - 1);
    const std::size_t colon = authority.rfind(':');
    std::string host = authority.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    std::uint16_t port = 0;
    // If the digits do not parse, port stays 0.
    std::from_chars(authority.data() + colon + 1, authority.data() + authority.size(), port);

    auto target = std::make_shared<tcp::socket>(client->get_executor());
    co_await target->async_connect(tcp::endpoint(asio::ip::make_address(host), port), asio::use_awaitable);
    const std::string agreed = "HTTP/1.1 200 Connection established\r\nX-Relay: test\r\n\r\n";
    co_await asio::async_write(*client, asio::buffer(agreed), asio::use_awaitable);
    if (!buffer.empty()) co_await asio::async_write(*target, asio::buffer(buffer), asio::use_awaitable);
    auto executor = client->get_executor();
    // One pump per direction. Both share the two sockets through shared_ptr, so the sockets live
    // as long as either pump runs.
    asio::co_spawn(executor, pump_bytes(client, target), asio::detached);
    asio::co_spawn(executor, pump_bytes(target, client), asio::detached);
  } catch (const std::exception&) {
  }
}

}  // namespace

ConnectRelay::ConnectRelay()
    : shared_(std::make_shared<Shared>()),
      acceptor_([shared = shared_](tcp::socket client) { return relay_connect_request(shared, std::move(client)); }) {}

// The relay's proxy address: http on loopback, with no path.
std::string ConnectRelay::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::vector<std::string> ConnectRelay::requests() const {
  quorvane::MutexLock lock(shared_->mutex);
  return shared_->requests;
}

}  // namespace qs::testkit
