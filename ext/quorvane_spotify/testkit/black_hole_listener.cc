#include "testkit/black_hole_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace qs::testkit {
namespace {

using namespace std::chrono_literals;

// Linux keeps one connection more than the backlog: with a backlog of 0 one
// filler is enough. The bound only guards against a kernel that keeps more.
constexpr int kMostFillers = 8;
// How long one filler may take to reach the queue on a loaded machine.
constexpr auto kFillerWait = 5s;

struct AcceptQueue {
  std::uint32_t length = 0;
  std::uint32_t backlog = 0;
  bool full() const { return length > backlog; }
};

// On a listening socket, TCP_INFO reports its accept queue: the connections
// waiting in it (tcpi_unacked) and its backlog (tcpi_sacked).
AcceptQueue accept_queue(int listener) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return {};
  return {info.tcpi_unacked, info.tcpi_sacked};
}

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("black hole listener: " + what); }

}  // namespace

BlackHoleListener::BlackHoleListener() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 0) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string reason = std::strerror(errno);
    close_all();
    fail(reason);
  }
  port_ = ntohs(address.sin_port);

  for (int i = 0; i < kMostFillers && !accept_queue(listener_).full(); ++i) {
    const std::uint32_t before = accept_queue(listener_).length;
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (filler < 0) {
      const std::string reason = std::strerror(errno);
      close_all();
      fail(reason);
    }
    fillers_.push_back(filler);
    if (::connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
      const std::string reason = std::strerror(errno);
      close_all();
      fail(reason);
    }
    // The server's side of the handshake ends after the client's: wait for
    // the queue itself.
    const auto end = std::chrono::steady_clock::now() + kFillerWait;
    while (accept_queue(listener_).length == before && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(1ms);
  }
  if (!accept_queue(listener_).full()) {
    close_all();
    fail("its accept queue did not fill");
  }
}

BlackHoleListener::~BlackHoleListener() { close_all(); }

void BlackHoleListener::close_all() {
  for (int filler : fillers_) ::close(filler);
  fillers_.clear();
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

std::string BlackHoleListener::http_url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

std::string BlackHoleListener::https_url(std::string_view target) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

}  // namespace qs::testkit
