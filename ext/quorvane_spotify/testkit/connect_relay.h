// A small HTTP proxy for tests on 127.0.0.1: it accepts CONNECT requests,
// records their request heads, answers "200 Connection established" (with a
// header of its own, which the client must not hand to its caller) and relays
// bytes both ways to the named target. Other requests get 405.
//
// Threading: runs on a thread of its own; the public members may be called
// from any thread. The mutex guards the records.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testkit/loopback_acceptor.h"

namespace qs::testkit {

class ConnectRelay {
 public:
  ConnectRelay();
  ConnectRelay(const ConnectRelay&) = delete;
  ConnectRelay& operator=(const ConnectRelay&) = delete;

  std::uint16_t port() const { return acceptor_.port(); }
  // "http://127.0.0.1:<port>"
  std::string url() const;
  // The request heads received, without the final empty line.
  std::vector<std::string> requests() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  LoopbackAcceptor acceptor_;  // last: it goes first, with the connections it holds
};

}  // namespace qs::testkit
