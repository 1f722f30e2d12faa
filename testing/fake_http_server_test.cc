/*
 * Tests the fake HTTP server from the client side over real loopback sockets. Each test scripts
 * how the server answers: a queued response, a handler, a raw handler, a drop window, or a held or
 * silent response. It then sends plain HTTP/1.1 requests through blocking asio sockets. The checks
 * cover the bytes that come back and the server's counters: requests, connections, dropped
 * connections, and current and peak in-flight requests per path. Table-driven tests build a fresh
 * server for each case under SCOPED_TRACE, so every count starts from zero.
 */
#include "fake_http_server.h"

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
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
  // Reading to the end works only because the server ends the connection; eof means an orderly
  // close, and a reset fails the expectation but still returns whatever bytes arrived.
  asio::read(socket, asio::dynamic_buffer(received), error);
  EXPECT_EQ(error, asio::error::eof);
  return received;
}

// One script for the raw handler: the pieces it writes, and the bytes the client must see.
struct RawCase {
  const char* name;
  std::vector<std::string> pieces;  // written in order, with a pause between two
};
// The raw handler bypasses HTTP framing, so the client sees exactly the joined pieces: a body
// ended only by the close, a body of 5 bytes against a declared 99, bytes that are not HTTP, and
// for "nothing" an empty reply.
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
            // A failed write means the peer is gone, so the handler stops instead of pausing and
            // writing more.
            if (!co_await connection.write(piece)) co_return;
            // The pause makes each piece a separate write; once the last piece is out the handler
            // returns and the client's read ends with eof.
            co_await connection.pause(10ms);
          }
        });
    // For "a length the body never reaches" this is the header block plus "short"; the client
    // reads raw bytes, so the short body is not an error here.
    std::string expected;
    for (const std::string& piece : c.pieces) expected += piece;

    EXPECT_EQ(exchange(server, "GET /raw HTTP/1.1\r\nHost: x\r\n\r\n"), expected);
    // ASSERT rather than EXPECT, because indexing requests()[0] on an empty record would be out of
    // range.
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/raw");
  }
}

}  // namespace
}  // namespace quorvane::testing

namespace quorvane::testing {
namespace {

// The handler echoes the target as the body, holds every "/held" target on one shared gate, and
// closes after each answer, so the client's read ends.
TEST(FakeHttpServer, HeldAnswersWaitForTheirGateAndCountAsInFlight) {
  FakeHttpServer server;
  auto gate = std::make_shared<AnswerGate>();
  server.set_handler([gate](const RecordedRequest& request) {
    ScriptedResponse response;
    response.body = request.target;
    // Both "/held?one" and "/held?two" match, and they share the gate, so the single open() below
    // releases both.
    if (request.target.starts_with("/held")) response.hold = gate;
    response.close = true;
    return response;
  });
  asio::io_context io;
  // These sockets are written to but not read until the gate opens, which keeps both held requests
  // in flight.
  std::vector<asio::ip::tcp::socket> held;
  for (const char* target : {"/held?one", "/held?two"}) {
    held.emplace_back(io).connect({asio::ip::address_v4::loopback(), server.port()});
    asio::write(held.back(), asio::buffer("GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  // Another connection is answered while both wait.
  const std::string other = exchange(server, "GET /other HTTP/1.1\r\nHost: x\r\n\r\n");
  // The body is the target, so the reply ends with the blank line after the headers and then
  // "/other".
  EXPECT_TRUE(other.ends_with("\r\n\r\n/other")) << other;
  // In-flight counts go by path without the query, so "/held?one" and "/held?two" both count under
  // "/held", giving a peak of 2.
  EXPECT_EQ(server.peak_in_flight("/held"), 2u);
  EXPECT_EQ(server.peak_in_flight("/other"), 1u);

  gate->open();
  for (auto& socket : held) {
    std::string received;
    // Each body starts with "/held?", so reading up to it guarantees the status line and headers
    // have arrived without waiting for the close.
    asio::read_until(socket, asio::dynamic_buffer(received), "/held?");
    EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n")) << received;
  }
  // Every recorded request, including "/other", must carry a set receive time.
  for (const RecordedRequest& request : server.requests())
    EXPECT_GT(request.received_at.time_since_epoch().count(), 0) << request.target;
}

}  // namespace
}  // namespace quorvane::testing

namespace quorvane::testing {
namespace {

// Sends a request and reads until the connection ends: how it ended, and what came.
std::pair<asio::error_code, std::string> ask_until_the_end(const FakeHttpServer& server) {
  // Unlike exchange, this returns the error instead of expecting eof, so callers can tell a close
  // from a reset.
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), server.port()});
  asio::write(socket, asio::buffer(std::string_view("GET /dropped HTTP/1.1\r\nHost: x\r\n\r\n")));
  std::string received;
  asio::error_code error;
  asio::read(socket, asio::dynamic_buffer(received), error);
  return {error, received};
}

struct DropCase {
  const char* name;
  bool reset;
  asio::error_code ending;
};
// Without reset the server closes and the client reads eof; with reset the client reads
// connection_reset.
const DropCase kDropCases[] = {
    {"closed", false, asio::error::eof},
    {"reset", true, asio::error::connection_reset},
};

TEST(FakeHttpServer, DroppedConnectionsEndUnanswered) {
  for (const auto& c : kDropCases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    // A one-hour drop outlasts the test, so both connections below fall inside it.
    server.drop_connections({.length = std::chrono::hours(1), .reset = c.reset});
    for (int i = 0; i < 2; ++i) {
      auto [error, received] = ask_until_the_end(server);
      EXPECT_EQ(error, c.ending) << error.message();
      EXPECT_EQ(received, "");
    }
    // Dropped connections still count as connections, but never as requests, since no request was
    // read from them.
    EXPECT_EQ(server.dropped_connections(), 2u);
    EXPECT_EQ(server.connection_count(), 2u);
    EXPECT_EQ(server.request_count(), 0u);
  }
}

TEST(FakeHttpServer, ServesAgainOnceItsDropIsOver) {
  FakeHttpServer server;
  server.set_handler([](const RecordedRequest&) {
    ScriptedResponse response;
    response.close = true;
    return response;
  });
  // A 200 ms drop: the first request falls inside it, and the sleep below outlasts it.
  server.drop_connections({.length = 200ms});
  EXPECT_EQ(ask_until_the_end(server).first, asio::error::eof);
  // The drop began before that read ended.
  std::this_thread::sleep_for(200ms);
  const std::string answer = exchange(server, "GET /back HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  // Only the first connection was dropped, yet both are counted.
  EXPECT_EQ(server.dropped_connections(), 1u);
  EXPECT_EQ(server.connection_count(), 2u);
}

}  // namespace
}  // namespace quorvane::testing

namespace quorvane::testing {
namespace {

struct HeldCase {
  const char* name;
  ScriptedResponse response;
  // Read with a buffer of exactly this size, so the read returns once these bytes arrive and never
  // waits for the close.
  std::string sent;  // all that comes before the server falls silent
};

ScriptedResponse held_unanswered() {
  ScriptedResponse response;
  response.hold_unanswered = true;
  return response;
}

// The header declares Content-Length 10, but only the first 4 body bytes, "0123", are sent before
// the server goes silent.
ScriptedResponse stalled_after_four() {
  ScriptedResponse response;
  response.body = "0123456789";
  response.silent_after = 4;
  return response;
}

TEST(FakeHttpServer, SilentAnswersHoldTheConnectionUntilThePeerCloses) {
  const HeldCase cases[] = {
      {"unanswered", held_unanswered(), ""},
      {"stalled", stalled_after_four(), "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    server.enqueue(c.response);
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), server.port()});
    asio::write(socket, asio::buffer(std::string_view("GET /held HTTP/1.1\r\nHost: x\r\n\r\n")));
    // For the unanswered case the size is 0 and the read returns at once.
    std::string received(c.sent.size(), '\0');
    asio::read(socket, asio::buffer(received));
    EXPECT_EQ(received, c.sent);
    // Nothing more comes, and the answer stays in flight while the client stays.
    for (int i = 0; i < 500 && server.in_flight("/held") == 0; ++i) std::this_thread::sleep_for(10ms);
    // The extra 100 ms gives the server time to send anything more before available() is checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(socket.available(), 0u);
    EXPECT_EQ(server.in_flight("/held"), 1u);
    socket.close();
    // Closing the client is what ends the held answer; this waits up to 1000 × 10 ms = 10 s for
    // the count to fall.
    for (int i = 0; i < 1000 && server.in_flight("/held") > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server.in_flight("/held"), 0u);
  }
}

}  // namespace
}  // namespace quorvane::testing
