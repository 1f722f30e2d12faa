// A loopback TCP port held for one test. Picking a free port and binding it
// later leaves a gap in which another program can take it; a reserved port is
// bound at once and kept, so nobody else is given it. It never listens:
// connections to it are refused until a server of the test listens on it. Such
// a server binds the same port beside the reservation, which Linux allows when
// both set SO_REUSEADDR and only one listens (asio's acceptors and servers such
// as nghttpd set it).
#pragma once

#include <cstdint>

namespace quorvane::testing {

class ReservedPort {
 public:
  ReservedPort();  // a port of the system's choosing on 127.0.0.1
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;
  ~ReservedPort();

  std::uint16_t port() const { return port_; }

 private:
  int socket_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace quorvane::testing
