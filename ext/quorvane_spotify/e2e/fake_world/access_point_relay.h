// A TCP relay on 127.0.0.1 in front of the access point, so that the helper
// can break the client's connection (`drop`: every relayed connection is
// reset) and turn new ones away (`refuse`: accepted, then closed at once).
//
// Threading: the relay runs on a thread of its own; the public members may be
// called from any other thread.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>

namespace qs::world {

class AccessPointRelay {
 public:
  explicit AccessPointRelay(std::uint16_t target_port);
  ~AccessPointRelay();
  AccessPointRelay(const AccessPointRelay&) = delete;
  AccessPointRelay& operator=(const AccessPointRelay&) = delete;

  std::uint16_t port() const { return port_; }
  // Resets every relayed connection; answers how many there were.
  int drop();
  void refuse(bool on) { refusing_ = on; }
  // Connections accepted so far (refused ones included).
  int accepted() const { return accepted_; }

  struct Pair;

 private:
  asio::awaitable<void> accept_loop();
  asio::awaitable<void> relay(std::shared_ptr<Pair> pair);

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t target_port_;
  std::uint16_t port_ = 0;
  std::atomic<bool> refusing_{false};
  std::atomic<int> accepted_{0};
  std::set<std::shared_ptr<Pair>> pairs_;  // only touched on the relay's thread
  std::thread thread_;
};

}  // namespace qs::world
