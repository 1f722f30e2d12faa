#include "fake_http_server.h"

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <string>
#include <thread>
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

namespace quorvane::testing {
namespace {

TEST(FakeHttpServer, HeldAnswersWaitForTheirGateAndCountAsInFlight) {
  FakeHttpServer server;
  auto gate = std::make_shared<AnswerGate>();
  server.set_handler([gate](const RecordedRequest& request) {
    ScriptedResponse response;
    response.body = request.target;
    if (request.target.starts_with("/held")) response.hold = gate;
    response.close = true;
    return response;
  });
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> held;
  for (const char* target : {"/held?one", "/held?two"}) {
    held.emplace_back(io).connect({asio::ip::address_v4::loopback(), server.port()});
    asio::write(held.back(), asio::buffer("GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  // Another connection is answered while both wait.
  const std::string other = exchange(server, "GET /other HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(other.ends_with("\r\n\r\n/other")) << other;
  EXPECT_EQ(server.peak_in_flight("/held"), 2u);
  EXPECT_EQ(server.peak_in_flight("/other"), 1u);

  gate->open();
  for (auto& socket : held) {
    std::string received;
    asio::read_until(socket, asio::dynamic_buffer(received), "/held?");
    EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n")) << received;
  }
  for (const RecordedRequest& request : server.requests())
    EXPECT_GT(request.received_at.time_since_epoch().count(), 0) << request.target;
}

}  // namespace
}  // namespace quorvane::testing

namespace quorvane::testing {
namespace {

TEST(FakeHttpServer, SilentAfterStopsTheBodyAndLeavesTheConnectionOpen) {
  FakeHttpServer server;
  server.enqueue({.pattern_length = 100'000, .silent_after = 50'000});
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), server.port()});
  asio::write(socket, asio::buffer(std::string("GET /silent HTTP/1.1\r\nHost: x\r\n\r\n")));
  std::string received;
  const std::size_t head_end = asio::read_until(socket, asio::dynamic_buffer(received), "\r\n\r\n");
  EXPECT_NE(received.find("Content-Length: 100000\r\n"), std::string::npos) << received;
  if (received.size() < head_end + 50'000)
    asio::read(socket, asio::dynamic_buffer(received), asio::transfer_exactly(head_end + 50'000 - received.size()));
  EXPECT_TRUE(received.substr(head_end) == pattern_bytes(0, 50'000));

  // Nothing more comes and the connection stays open while the test waits.
  std::this_thread::sleep_for(300ms);
  socket.non_blocking(true);
  char byte = 0;
  asio::error_code error;
  socket.read_some(asio::buffer(&byte, 1), error);
  EXPECT_EQ(error, asio::error::would_block);
  EXPECT_EQ(server.in_flight("/silent"), 1u);
}

}  // namespace
}  // namespace quorvane::testing
