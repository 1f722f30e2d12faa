#include "testkit/slow_link.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <utility>
#include <vector>

#include "base/no_throw_awaitable.h"
#include "common/mutex.h"

namespace qs::testkit {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The bytes of one direction of a connection, each with the time it is due
// at the far side.
struct Direction {
  explicit Direction(const asio::any_io_executor& executor) : signal(executor) {}
  std::deque<std::pair<Clock::time_point, std::string>> queue;
  asio::steady_timer signal;  // the writer's wait: until the next is due, or news
  bool ended = false;
};

struct Connection {
  explicit Connection(tcp::socket accepted)
      : client(std::move(accepted)), server(client.get_executor()), upstream(client.get_executor()),
        downstream(client.get_executor()) {}
  tcp::socket client;
  tcp::socket server;
  Direction upstream;    // client to server
  Direction downstream;  // server to client
  std::atomic<bool> dead{false};
};

// When the link's blackout ends, as a count of its clock: none at 0.
using DarkUntil = std::atomic<Clock::duration::rep>;

// Reads what `from` sends and queues it, each piece due half the link's
// round trip as it is then after it came, and not before `not_before` or
// the end of a blackout; never before a piece that came earlier.
asio::awaitable<void> take_in(std::shared_ptr<Connection> connection, tcp::socket& from, Direction& direction,
                              const std::atomic<Clock::duration::rep>& round_trip, const DarkUntil& dark_until,
                              Clock::time_point not_before) {
  std::array<char, 16384> buffer;
  for (;;) {
    auto [error, count] = co_await from.async_read_some(asio::buffer(buffer), kNoThrowAwaitable);
    if (error) break;
    if (connection->dead) continue;  // swallowed
    const Clock::duration half = Clock::duration(round_trip.load()) / 2;
    const Clock::time_point light(Clock::duration(dark_until.load()));
    direction.queue.emplace_back(std::max({Clock::now(), not_before, light}) + half, std::string(buffer.data(), count));
    direction.signal.cancel();
  }
  direction.ended = true;
  direction.signal.cancel();
}

// Writes the queued pieces to `to` as they fall due; then ends what `to` is
// sent, unless the path died: the server's side once the server ended; the
// client's whole connection once the client ended, as a peer that answers a
// closed socket's data with a reset makes it.
asio::awaitable<void> hand_on(std::shared_ptr<Connection> connection, tcp::socket& to, Direction& direction) {
  for (;;) {
    if (direction.queue.empty() && direction.ended) break;
    const Clock::time_point due = direction.queue.empty() ? Clock::time_point::max() : direction.queue.front().first;
    if (Clock::now() < due) {
      direction.signal.expires_at(due);
      co_await direction.signal.async_wait(kNoThrowAwaitable);
      continue;
    }
    std::string piece = std::move(direction.queue.front().second);
    direction.queue.pop_front();
    if (connection->dead) continue;
    auto [error, written] = co_await asio::async_write(to, asio::buffer(piece), kNoThrowAwaitable);
    if (error) {
      // The far side has gone: so does the near one, as a peer that answers
      // a closed socket's data with a reset makes it.
      asio::error_code ignored;
      connection->client.close(ignored);
      connection->server.close(ignored);
      co_return;
    }
  }
  if (connection->dead) co_return;
  asio::error_code ignored;
  if (&to == &connection->server) {
    to.close(ignored);
  } else {
    to.shutdown(tcp::socket::shutdown_send, ignored);
  }
}

}  // namespace

struct SlowLink::Shared {
  Shared(std::uint16_t server_port, Clock::duration round_trip)
      : server_port(server_port), round_trip(round_trip.count()) {}
  const std::uint16_t server_port;
  std::atomic<Clock::duration::rep> round_trip;
  DarkUntil dark_until{0};
  mutable quorvane::Mutex mutex;
  std::vector<std::weak_ptr<Connection>> connections QUORVANE_GUARDED_BY(mutex);
};

namespace {

asio::awaitable<void> relay(std::shared_ptr<SlowLink::Shared> shared, tcp::socket accepted) {
  const Clock::time_point accepted_at = Clock::now();
  auto connection = std::make_shared<Connection>(std::move(accepted));
  // Made in a blackout: its handshake never came through, so nothing of it
  // ever passes.
  if (accepted_at < Clock::time_point(Clock::duration(shared->dark_until.load()))) connection->dead = true;
  {
    quorvane::MutexLock lock(shared->mutex);
    shared->connections.push_back(connection);
  }
  auto [error] = co_await connection->server.async_connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), shared->server_port), kNoThrowAwaitable);
  if (error) co_return;
  auto executor = connection->client.get_executor();
  // The client's first bytes wait out the handshake's round trip.
  const Clock::time_point handshake_done = accepted_at + Clock::duration(shared->round_trip.load());
  asio::co_spawn(executor,
                 take_in(connection, connection->client, connection->upstream, shared->round_trip, shared->dark_until,
                         handshake_done),
                 asio::detached);
  asio::co_spawn(executor, hand_on(connection, connection->server, connection->upstream), asio::detached);
  asio::co_spawn(executor,
                 take_in(connection, connection->server, connection->downstream, shared->round_trip, shared->dark_until,
                         accepted_at),
                 asio::detached);
  asio::co_spawn(executor, hand_on(connection, connection->client, connection->downstream), asio::detached);
}

}  // namespace

SlowLink::SlowLink(std::uint16_t server_port, std::chrono::milliseconds round_trip)
    : shared_(std::make_shared<Shared>(server_port, round_trip)),
      acceptor_([shared = shared_](tcp::socket client) { return relay(shared, std::move(client)); }) {}

std::string SlowLink::through(const std::string& url) const {
  const std::string port_text = std::to_string(port());
  const std::size_t host = url.find("://");
  const std::size_t colon = url.find(':', host == std::string::npos ? 0 : host + 3);
  const std::size_t path = url.find('/', colon);
  return url.substr(0, colon + 1) + port_text + (path == std::string::npos ? "" : url.substr(path));
}

void SlowLink::set_round_trip(std::chrono::milliseconds round_trip) {
  shared_->round_trip = std::chrono::duration_cast<Clock::duration>(round_trip).count();
}

void SlowLink::black_out(std::chrono::milliseconds length) {
  shared_->dark_until = (Clock::now() + length).time_since_epoch().count();
}

void SlowLink::kill_paths() {
  quorvane::MutexLock lock(shared_->mutex);
  for (const std::weak_ptr<Connection>& held : shared_->connections) {
    if (const std::shared_ptr<Connection> connection = held.lock()) connection->dead = true;
  }
}

std::size_t SlowLink::connections() const {
  quorvane::MutexLock lock(shared_->mutex);
  return shared_->connections.size();
}

}  // namespace qs::testkit
