// A loopback address that swallows connections, as a host gone off the
// network does: a listener with a backlog of 0 whose accept queue is filled
// by connections of its own and never accepted. Linux then drops every new
// SYN, so a client's connect neither succeeds nor is refused (no RST, no
// ECONNREFUSED): the client sends its SYN again and again until its own
// connect time limit ends the attempt. No byte is ever exchanged, so the
// http and https forms of its address fail alike.
//
//   BlackHoleListener hole;
//   ... a request to hole.https_url("/audio") waits out its connect limit ...
//
// Threading: no thread of its own; every member may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qs::testkit {

class BlackHoleListener {
 public:
  // Throws std::runtime_error when the queue cannot be filled.
  BlackHoleListener();
  BlackHoleListener(const BlackHoleListener&) = delete;
  BlackHoleListener& operator=(const BlackHoleListener&) = delete;
  ~BlackHoleListener();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port><target>", and the same with https.
  std::string http_url(std::string_view target = "/") const;
  std::string https_url(std::string_view target = "/") const;

 private:
  void close_all();

  int listener_ = -1;
  std::vector<int> fillers_;  // the connections that fill the accept queue
  std::uint16_t port_ = 0;
};

}  // namespace qs::testkit
