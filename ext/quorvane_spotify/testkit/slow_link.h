// A link between clients and one server for tests, on 127.0.0.1: clients
// connect to its port and it relays each connection to the server's port,
// both ways, every byte half a round trip late. A connection's first bytes
// from the client go one round trip later still, as a TCP handshake over
// such a link holds them, so a new connection over TLS takes three round
// trips to its first answer where a ready one takes one.
//
//   testkit::SlowLink link(cdn_port, std::chrono::milliseconds(600));
//   const std::string url = link.through(cdn.url("/audio"));  // same path, the link's port
//   link.kill_paths();  // connections open now fall silent for good; new ones pass
//   link.set_round_trip(std::chrono::milliseconds(3600));  // from now on, on every connection
//   link.black_out(std::chrono::seconds(3));  // nothing passes for 3 s, then what was held
//
// A path that dies swallows the bytes of its connection both ways and closes
// nothing, as a route that drops its packets does: the client hears nothing
// more on it, and a connection made later passes. A blackout holds every
// byte of the connections made before it until it ends, as TCP holds what it
// sends again once the route is back; a connection made in it is dead, as
// its handshake never came through.
//
// Threading: the link runs on a thread of its own; every public member may be
// called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "testkit/loopback_acceptor.h"

namespace qs::testkit {

class SlowLink {
 public:
  SlowLink(std::uint16_t server_port, std::chrono::milliseconds round_trip);
  SlowLink(const SlowLink&) = delete;
  SlowLink& operator=(const SlowLink&) = delete;

  std::uint16_t port() const { return acceptor_.port(); }
  // `url` ("scheme://127.0.0.1:<server port>/path") with the link's port.
  std::string through(const std::string& url) const;
  // The connections open now fall silent for good (see above).
  void kill_paths();
  // Bytes that come from now on take this round trip, on every connection.
  void set_round_trip(std::chrono::milliseconds round_trip);
  // From now on for `length`, nothing passes either way (see above).
  void black_out(std::chrono::milliseconds length);
  // Connections accepted so far.
  std::size_t connections() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  LoopbackAcceptor acceptor_;  // last: it goes first, with the connections it holds
};

}  // namespace qs::testkit
