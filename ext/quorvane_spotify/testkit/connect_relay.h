// A small HTTP proxy for tests on 127.0.0.1: it accepts CONNECT requests,
// records their request heads, answers "200 Connection established" (with a
// header of its own, which the client must not hand to its caller) and relays
// bytes both ways to the named target. Other requests get 405.
//
// Threading: runs on a thread of its own; the public members may be called
// from any thread. The mutex guards the records.
#pragma once

#include <asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qs::testkit {

class ConnectRelay {
 public:
  ConnectRelay();
  ConnectRelay(const ConnectRelay&) = delete;
  ConnectRelay& operator=(const ConnectRelay&) = delete;
  ~ConnectRelay();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;
  // The request heads received, without the final empty line.
  std::vector<std::string> requests() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  asio::io_context io_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace qs::testkit
