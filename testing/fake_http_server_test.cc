#include "fake_http_server.h"

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace quorvane::testing {
namespace {

using namespace std::chrono_literals;

// Sends one request and reads until the server closes the connection.
std::string exchange(const FakeHttpServer& server, const std::string& request) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), server.port()});
  asio::write(socket, asio::buffer(request));
  std::string received;
  asio::error_code error;
  asio::read(socket, asio::dynamic_buffer(received), error);
  EXPECT_EQ(error, asio::error::eof);
  return received;
}

struct RawCase {
  const char* name;
  std::vector<std::string> pieces;  // written in order, with a pause between two
};
const RawCase kRawCases[] = {
    {"a body that ends with the connection", {"HTTP/1.1 200 OK\r\n\r\n", "until the close"}},
    {"a length the body never reaches", {"HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n", "short"}},
    {"no HTTP at all", {"\x01\x02 garbage"}},
    {"nothing", {}},
};

TEST(FakeHttpServer, RawHandlerWritesItsBytesThenCloses) {
  for (const auto& c : kRawCases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    server.enqueue(ScriptedResponse{});  // the raw handler answers instead
    server.set_raw_handler(
        [&c](RawConnection& connection, const RecordedRequest&) -> asio::awaitable<void> {
          for (const std::string& piece : c.pieces) {
            if (!co_await connection.write(piece)) co_return;
            co_await connection.pause(10ms);
          }
        });
    std::string expected;
    for (const std::string& piece : c.pieces) expected += piece;

    EXPECT_EQ(exchange(server, "GET /raw HTTP/1.1\r\nHost: x\r\n\r\n"), expected);
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/raw");
  }
}

}  // namespace
}  // namespace quorvane::testing
