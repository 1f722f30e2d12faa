// A loopback server that accepts connections and never sends a byte, as a
// server that hangs after its listener took the connection: over http the
// request is read and never answered; over https the client's hello is read
// and the handshake never completes. Each connection is held open until its
// client closes it (or the server is destroyed), so a client meets nothing but
// its own time limits.
//
//   SilentServer silent;
//   ... a request to silent.https_url("/audio") waits until its client gives up ...
//   EXPECT_EQ(silent.connection_count(), 1u);
//
// Threading: the server runs on a thread of its own; every member may be
// called from any thread.
#pragma once

#include <asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace qs::testkit {

class SilentServer {
 public:
  SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  ~SilentServer();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port><target>", and the same with https.
  std::string http_url(std::string_view target = "/") const;
  std::string https_url(std::string_view target = "/") const;

  // Connections accepted so far, and those held now (their clients have not gone).
  std::size_t connection_count() const;
  std::size_t open_connections() const;
  // HTTP request heads read, none answered: one a connection at most, as no
  // client asks again on a connection that never answered.
  std::size_t request_count() const;

  struct Counts;  // shared with the server's thread (silent_server.cc)

 private:
  std::shared_ptr<Counts> counts_;
  asio::io_context io_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace qs::testkit
