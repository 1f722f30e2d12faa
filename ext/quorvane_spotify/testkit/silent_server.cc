#include "testkit/silent_server.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>

#include <array>

#include "base/no_throw_awaitable.h"
#include "common/mutex.h"

namespace qs::testkit {

struct SilentServer::Counts {
  mutable quorvane::Mutex mutex;
  std::size_t connections QUORVANE_GUARDED_BY(mutex) = 0;
  std::size_t open QUORVANE_GUARDED_BY(mutex) = 0;
  std::size_t requests QUORVANE_GUARDED_BY(mutex) = 0;
};

namespace {

using asio::ip::tcp;

// The first byte of a TLS handshake record; an HTTP request starts with its method.
constexpr char kTlsHandshakeRecord = 0x16;
// Bytes looked through for the end of a request head; what follows is read and dropped.
constexpr std::size_t kMostHeadBytes = 64 * 1024;

// Counts one held connection for its lifetime, which ends when the client
// goes or the server is destroyed.
class HeldConnection {
 public:
  explicit HeldConnection(SilentServer::Counts& counts) : counts_(counts) {
    quorvane::MutexLock lock(counts_.mutex);
    ++counts_.connections;
    ++counts_.open;
  }
  ~HeldConnection() {
    quorvane::MutexLock lock(counts_.mutex);
    --counts_.open;
  }
  HeldConnection(const HeldConnection&) = delete;
  HeldConnection& operator=(const HeldConnection&) = delete;

 private:
  SilentServer::Counts& counts_;
};

// Reads whatever the client sends, answers nothing, and lets go once the
// client has gone: each read waits for the client's bytes or its end.
asio::awaitable<void> hold(std::shared_ptr<SilentServer::Counts> counts, tcp::socket socket) {
  HeldConnection held(*counts);
  std::string head;
  bool looking = true;
  std::array<char, 4096> buffer;
  for (;;) {
    auto [error, count] = co_await socket.async_read_some(asio::buffer(buffer), kNoThrowAwaitable);
    if (error) co_return;
    if (!looking) continue;
    head.append(buffer.data(), count);
    if (head.front() == kTlsHandshakeRecord || head.size() > kMostHeadBytes) {
      looking = false;
    } else if (head.find("\r\n\r\n") != std::string::npos) {
      looking = false;
      quorvane::MutexLock lock(counts->mutex);
      ++counts->requests;
    }
  }
}

asio::awaitable<void> accept_connections(std::shared_ptr<SilentServer::Counts> counts,
                                         std::shared_ptr<tcp::acceptor> acceptor) {
  for (;;) {
    auto [error, socket] = co_await acceptor->async_accept(kNoThrowAwaitable);
    if (error) co_return;
    asio::co_spawn(acceptor->get_executor(), hold(counts, std::move(socket)), asio::detached);
  }
}

}  // namespace

SilentServer::SilentServer() : counts_(std::make_shared<Counts>()) {
  auto acceptor = std::make_shared<tcp::acceptor>(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  port_ = acceptor->local_endpoint().port();
  asio::co_spawn(io_, accept_connections(counts_, std::move(acceptor)), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

// Stopping the loop and destroying it (with io_) closes every held connection.
SilentServer::~SilentServer() {
  io_.stop();
  thread_.join();
}

std::string SilentServer::http_url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

std::string SilentServer::https_url(std::string_view target) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

std::size_t SilentServer::connection_count() const {
  quorvane::MutexLock lock(counts_->mutex);
  return counts_->connections;
}

std::size_t SilentServer::open_connections() const {
  quorvane::MutexLock lock(counts_->mutex);
  return counts_->open;
}

std::size_t SilentServer::request_count() const {
  quorvane::MutexLock lock(counts_->mutex);
  return counts_->requests;
}

}  // namespace qs::testkit
