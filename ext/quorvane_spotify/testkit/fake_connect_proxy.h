// A scripted HTTP proxy on 127.0.0.1 (port 0) that takes CONNECT requests:
// it records the request bytes, then either relays to a local target after
// a 200 reply, or sends scripted reply bytes in separate writes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <asio/io_context.hpp>

namespace qs::testkit {

struct FakeProxyScript {
  // Relay mode when set: "HTTP/1.1 200 Connection established" and an empty
  // line, then bytes both ways to 127.0.0.1:relay_port.
  std::uint16_t relay_port = 0;
  // Scripted mode: each chunk is one write, a few milliseconds apart; then
  // the connection closes when close_after_reply, else stays open.
  std::vector<std::string> reply_chunks;
  bool close_after_reply = true;
};

class FakeConnectProxy {
 public:
  FakeConnectProxy(asio::io_context& io, FakeProxyScript script);
  ~FakeConnectProxy();
  FakeConnectProxy(const FakeConnectProxy&) = delete;
  FakeConnectProxy& operator=(const FakeConnectProxy&) = delete;

  std::uint16_t port() const;
  // The bytes of the last request, up to and including its empty line.
  const std::string& request() const;
  int connections() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qs::testkit
