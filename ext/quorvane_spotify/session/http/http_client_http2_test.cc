// The client against content servers that misbehave in HTTP/2's own ways:
// sessions ended with GOAWAY, streams that fall silent; and the fake content
// server answering alike over every protocol it speaks.
#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <variant>

#include <curl/curl.h>

#include "fake_http2_server.h"
#include "session/http/curl_error.h"
#include "session/http/http_client.h"
#include "temporary_folder.h"
#include "test_certificates.h"
#include "testkit/eventually.h"
#include "testkit/fake_cdn.h"
#include "testkit/http_exchange.h"
#include "testkit/run_awaitable.h"
#include "testkit/slow_link.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using asio::experimental::awaitable_operators::operator||;
using quorvane::testing::AnswerGate;
using quorvane::testing::FakeHttp2Server;
using quorvane::testing::Http2Error;
using quorvane::testing::pattern_bytes;
using quorvane::testing::ScriptedResponse;
using quorvane::testing::TemporaryFile;
using quorvane::testing::TestCertificates;
using testkit::CdnLogEntry;
using testkit::CdnProtocol;
using testkit::FakeCdn;
using testkit::run_awaitable;

constexpr std::uint64_t kAudioFileSize = 200'000;

HttpRequest ranged_get(std::string uri, std::string range) {
  HttpRequest request;
  request.uri = std::move(uri);
  request.headers.emplace_back("Range", std::move(range));
  return request;
}

// The libcurl code of a transport failure; CURLE_OK for any other error.
CURLcode libcurl_code(const Error& error) {
  const auto* curl = dynamic_cast<const CurlError*>(&error.error());
  return curl == nullptr ? CURLE_OK : curl->code();
}

// The client trusts the test authority alone.
class Http2CdnTest : public ::testing::Test {
 protected:
  HttpClientOptions trusting_options() const {
    HttpClientOptions options;
    options.ca_file = ca_file_.path();
    return options;
  }

  const TestCertificates certificates_ = TestCertificates::generate();
  const TemporaryFile ca_file_{certificates_.ca_pem};
};

struct CdnProtocolCase {
  const char* name;
  std::optional<CdnProtocol> over_tls;  // none: plain HTTP/1.1
  HttpVersion version;
};

// The content server's files, scripts and outages are one logic, whichever
// server carries its answers.
TEST_F(Http2CdnTest, TheContentServerAnswersAlikeOverEveryProtocol) {
  const CdnProtocolCase cases[] = {
      {"HTTP/1.1", std::nullopt, HttpVersion::kHttp11},
      {"HTTP/1.1 over TLS", CdnProtocol::kHttp1, HttpVersion::kHttp11},
      {"HTTP/2", CdnProtocol::kHttp2, HttpVersion::kHttp2},
  };
  for (const CdnProtocolCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto cdn = c.over_tls ? std::make_unique<FakeCdn>(*c.over_tls, certificates_) : std::make_unique<FakeCdn>();
    const std::string url = cdn->add_file("/audio", pattern_bytes(0, kAudioFileSize));
    HttpClient client(trusting_options());

    auto ranged = run_awaitable(testkit::fetch_all(client, ranged_get(url, "bytes=1000-66535")));
    ASSERT_TRUE(ranged.has_value()) << ranged.error().text();
    EXPECT_EQ(ranged->first.status, 206);
    EXPECT_EQ(ranged->first.version, c.version);
    const std::string* content_range = find_header(ranged->first.headers, "Content-Range");
    ASSERT_NE(content_range, nullptr);
    EXPECT_EQ(*content_range, "bytes 1000-66535/200000");
    EXPECT_TRUE(ranged->second == pattern_bytes(1000, 65'536));

    cdn->script("/audio", {.status = 429, .retry_after = "3"});
    auto limited = run_awaitable(testkit::fetch_all(client, ranged_get(url, "bytes=0-999")));
    ASSERT_TRUE(limited.has_value()) << limited.error().text();
    EXPECT_EQ(limited->first.status, 429);
    const std::string* retry_after = find_header(limited->first.headers, "Retry-After");
    ASSERT_NE(retry_after, nullptr);
    EXPECT_EQ(*retry_after, "3");

    cdn->outage("/audio", {.length = 60s, .cut_bodies_halfway = true});
    auto cut = run_awaitable(testkit::fetch_all(client, ranged_get(url, "bytes=0-65535")));
    EXPECT_FALSE(cut.has_value());

    const std::vector<CdnLogEntry> log = cdn->log("/audio");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].status, 206);
    EXPECT_EQ(log[0].bytes, 65'536u);
    EXPECT_EQ(log[1].status, 429);
    EXPECT_EQ(log[2].status, 206);
    EXPECT_EQ(log[2].bytes, 32'768u);
  }
}

TEST_F(Http2CdnTest, SessionsEndedWithGoawayFailRequestsUntilTheirTimeIsOver) {
  constexpr auto kRefusal = 1s;
  FakeCdn cdn(CdnProtocol::kHttp2, certificates_);
  const std::string url = cdn.add_file("/audio", pattern_bytes(0, kAudioFileSize));
  HttpClient client(trusting_options());
  cdn.http2_server().end_new_sessions(kRefusal, Http2Error::kInternalError);

  auto refused = run_awaitable(testkit::fetch_all(client, ranged_get(url, "bytes=0-999")));
  // The time is counted from the refused session, which began before this.
  const auto refused_at = std::chrono::steady_clock::now();
  ASSERT_FALSE(refused.has_value());
  // The GOAWAY names no stream as answered: libcurl reports its HTTP/2 layer's failure.
  EXPECT_EQ(libcurl_code(refused.error()), CURLE_HTTP2) << refused.error().text();
  EXPECT_TRUE(cdn.log().empty());  // refused before the content server saw it

  std::this_thread::sleep_until(refused_at + kRefusal);
  auto served = run_awaitable(testkit::fetch_all(client, ranged_get(url, "bytes=0-999")));
  ASSERT_TRUE(served.has_value()) << served.error().text();
  EXPECT_EQ(served->first.status, 206);
  EXPECT_TRUE(served->second == pattern_bytes(0, 1000));
  EXPECT_EQ(cdn.http2_server().connection_count(), 2u);
}

// Whether a request got its head.
asio::awaitable<bool> answered(PendingResponse pending) { co_return (co_await pending.response()).has_value(); }

// How one request went, its body read whole.
asio::awaitable<Result<ExchangeProgress>> progress_of(HttpClient& client, std::string url) {
  PendingResponse pending = QS_CO_TRY(client.request(ranged_get(std::move(url), "bytes=0-999")));
  QS_CO_TRY_ASSIGN(HttpResponse response, co_await pending.response());
  QS_CO_TRY_VOID(co_await response.body.read_all());
  co_return response.progress;
}

struct AbandonCase {
  const char* name;
  CdnProtocol protocol;
  bool abandon;          // else only cancelled
  bool new_connection;   // for the request after it
};

// A request tells when it was ready to send, and whether on a connection of
// its own. One dropped for its silence, alone on its connection, takes the connection
// out of the pool: the next request makes a new one, over HTTP/2 too, where a
// stream only cancelled leaves its connection pooled; over HTTP/1.1 no
// connection outlives a request dropped before its answer.
TEST_F(Http2CdnTest, ARequestAbandonedForItsSilenceTakesItsConnectionOutOfThePool) {
  constexpr auto kSilence = 100ms;
  const AbandonCase cases[] = {
      {"HTTP/2, abandoned", CdnProtocol::kHttp2, true, true},
      {"HTTP/2, cancelled", CdnProtocol::kHttp2, false, false},
      {"HTTP/1.1, abandoned", CdnProtocol::kHttp1, true, true},
      {"HTTP/1.1, cancelled", CdnProtocol::kHttp1, false, true},
  };
  for (const AbandonCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCdn cdn(c.protocol, certificates_);
    const std::string url = cdn.add_file("/audio", pattern_bytes(0, kAudioFileSize));
    HttpClient client(trusting_options());
    Result<ExchangeProgress> first = run_awaitable(progress_of(client, url));
    ASSERT_TRUE(first.has_value()) << first.error().text();
    EXPECT_TRUE(first->new_connection);
    ASSERT_TRUE(first->ready_to_send && first->head_at);
    EXPECT_LE(first->started, *first->ready_to_send);
    EXPECT_LE(*first->ready_to_send, *first->head_at);
    Result<ExchangeProgress> second = run_awaitable(progress_of(client, url));
    ASSERT_TRUE(second.has_value()) << second.error().text();
    EXPECT_FALSE(second->new_connection);

    auto never_opened = std::make_shared<AnswerGate>();
    cdn.script("/audio", {.hold = never_opened});
    Result<PendingResponse> held = client.request(ranged_get(url, "bytes=0-999"));
    ASSERT_TRUE(held.has_value());
    auto waiting = std::async(std::launch::async, [&] { return run_awaitable(answered(*held)); });
    ASSERT_TRUE(testkit::eventually([&] { return cdn.log("/audio").size() == 3; }));
    if (c.abandon) {
      std::this_thread::sleep_for(kSilence);
      held->abandon_connection(kSilence);
    } else {
      held->cancel();
    }
    EXPECT_FALSE(waiting.get());
    Result<ExchangeProgress> after = run_awaitable(progress_of(client, url));
    ASSERT_TRUE(after.has_value()) << after.error().text();
    EXPECT_EQ(after->new_connection, c.new_connection);
  }
}

// How a body went that shared its connection with a request let go.
struct BodyBeside {
  std::uint64_t bytes = 0;
  bool whole = false;  // it ended as it should, not cut
};

// Reads a body and, once its first piece is here and `quiet` has passed,
// lets `silent` go as having been silent for `silent_for`.
asio::awaitable<Result<BodyBeside>> read_beside_a_silent_request(HttpClient& client, std::string url,
                                                                 PendingResponse silent,
                                                                 std::chrono::milliseconds quiet,
                                                                 std::chrono::milliseconds silent_for) {
  PendingResponse pending = QS_CO_TRY(client.request(ranged_get(std::move(url), "bytes=0-99999")));
  QS_CO_TRY_ASSIGN(HttpResponse response, co_await pending.response());
  BodyBeside body;
  for (bool let_go = false;;) {
    Result<std::string> piece = co_await response.body.read();
    if (!piece.has_value()) co_return body;
    if (piece->empty()) break;
    body.bytes += piece->size();
    if (!let_go) {
      asio::steady_timer wait(co_await asio::this_coro::executor, quiet);
      co_await wait.async_wait(asio::use_awaitable);
      silent.abandon_connection(silent_for);
      let_go = true;
    }
  }
  body.whole = true;
  co_return body;
}

struct SharedConnectionCase {
  const char* name;
  ScriptedResponse beside;             // the answer that shares the connection
  std::chrono::milliseconds quiet;     // after its first piece, before the silent request is let go
  std::chrono::milliseconds silent_for;
  bool whole;                          // the body beside arrives whole
  bool connection_kept;                // the next request goes on the same connection
};

// HTTP/2 carries a host's requests on one connection. A request let go for
// its silence leaves that connection to a body it still brings; a connection
// that has brought nothing for as long goes, and the next request makes a
// new one.
TEST_F(Http2CdnTest, ARequestLetGoForItsSilenceCutsNoStreamItsConnectionStillBrings) {
  constexpr std::uint64_t kBodySize = 64 * 1024;
  const SharedConnectionCase cases[] = {
      {"a body at 64 KiB/s", {.status = 206, .pattern_length = kBodySize, .piece_delay = 250ms}, 0ms, 500ms, true,
       true},
      {"a body fallen silent too", {.status = 206, .pattern_length = kBodySize, .silent_after = 4096}, 400ms, 200ms,
       false, false},
      {"a body held paused by its reader", {.status = 206, .pattern_length = kBodySize}, 400ms, 200ms, true, true},
  };
  for (const SharedConnectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttp2Server server(certificates_);
    auto never_opened = std::make_shared<AnswerGate>();
    server.enqueue({.status = 200, .body = "first"});
    server.enqueue({.status = 206, .body = "never", .hold = never_opened});
    server.enqueue(c.beside);
    server.enqueue({.status = 200, .body = "after"});
    HttpClientOptions options = trusting_options();
    options.body_buffer_limit = 16 * 1024;  // a body not read for a while is paused
    HttpClient client(options);
    ASSERT_TRUE(run_awaitable(progress_of(client, server.url("/first"))).has_value());

    Result<PendingResponse> silent = client.request(ranged_get(server.url("/silent"), "bytes=0-999"));
    ASSERT_TRUE(silent.has_value());
    auto waiting = std::async(std::launch::async, [&] { return run_awaitable(answered(*silent)); });
    ASSERT_TRUE(testkit::eventually([&] { return server.request_count() == 2; }));
    Result<BodyBeside> beside =
        run_awaitable(read_beside_a_silent_request(client, server.url("/audio"), *silent, c.quiet, c.silent_for));
    ASSERT_TRUE(beside.has_value()) << beside.error().text();
    EXPECT_EQ(beside->whole, c.whole);
    if (c.whole) {
      EXPECT_EQ(beside->bytes, kBodySize);
    }
    EXPECT_FALSE(waiting.get());

    Result<ExchangeProgress> after = run_awaitable(progress_of(client, server.url("/after")));
    ASSERT_TRUE(after.has_value()) << after.error().text();
    EXPECT_EQ(after->new_connection, !c.connection_kept);
    EXPECT_EQ(server.connection_count(), c.connection_kept ? 1u : 2u);
  }
}

// Reads a body as it comes until it ends or fails; `heard` once its first
// piece is here.
asio::awaitable<Result<std::uint64_t>> read_as_it_comes(HttpClient& client, std::string url,
                                                        std::atomic<bool>& heard) {
  PendingResponse pending = QS_CO_TRY(client.request(ranged_get(std::move(url), "bytes=0-999999")));
  QS_CO_TRY_ASSIGN(HttpResponse response, co_await pending.response());
  std::uint64_t bytes = 0;
  for (;;) {
    QS_CO_TRY_ASSIGN(std::string piece, co_await response.body.read());
    if (piece.empty()) co_return bytes;
    bytes += piece.size();
    heard = true;
  }
}

// The path under an HTTP/2 connection dies while a body comes on it; a
// request sent on the connection after the body's last bytes hears nothing.
// Let go for 2 s of silence 1.5 s after those bytes, it takes the connection
// out of the pool, as nothing came on it since the request went out: the
// next request makes a new connection and is answered, and the body on the
// dead path ends with it.
TEST_F(Http2CdnTest, ARequestLetGoOnADeadPathTakesTheConnectionThoughAnotherStreamBroughtBytesBeforeIt) {
  FakeHttp2Server server(certificates_);
  server.enqueue({.status = 200, .body = "first"});
  server.enqueue({.status = 206, .pattern_length = 1'000'000, .piece_delay = 50ms, .piece_size = 4096});
  server.enqueue({.status = 200, .body = "after"});
  testkit::SlowLink link(server.port(), 0ms);
  HttpClient client(trusting_options());
  ASSERT_TRUE(run_awaitable(progress_of(client, link.through(server.url("/first")))).has_value());
  std::atomic<bool> heard{false};
  auto body = std::async(std::launch::async, [&] {
    return run_awaitable(read_as_it_comes(client, link.through(server.url("/audio")), heard));
  });
  ASSERT_TRUE(testkit::eventually([&] { return heard.load(); }));
  link.kill_paths();
  const auto died = std::chrono::steady_clock::now();
  Result<PendingResponse> silent = client.request(ranged_get(link.through(server.url("/silent")), "bytes=0-999"));
  ASSERT_TRUE(silent.has_value());
  auto waiting = std::async(std::launch::async, [&] { return run_awaitable(answered(*silent)); });
  std::this_thread::sleep_until(died + 1500ms);
  silent->abandon_connection(2000ms);
  EXPECT_FALSE(waiting.get());

  const auto asked = std::chrono::steady_clock::now();
  Result<ExchangeProgress> after = run_awaitable(progress_of(client, link.through(server.url("/after"))));
  const auto answered_after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  ::testing::Test::RecordProperty("next_request_ms", static_cast<int>(answered_after.count()));
  ASSERT_TRUE(after.has_value()) << after.error().text() << " after " << answered_after.count() << " ms";
  EXPECT_TRUE(after->new_connection);
  EXPECT_FALSE(body.get().has_value());
}

// What a request had when the test's own wait ran out.
struct Stalled {
  bool head = false;
  std::uint64_t body_bytes = 0;
  ErrorKind later_read = ErrorKind::kUnknown;  // of a read after the wait was cancelled
};

// Waits for the head and then the body, until `patience` has passed since the
// request: the wait that is under way then is cancelled.
asio::awaitable<Result<Stalled>> wait_out_a_stall(HttpClient& client, std::string url,
                                                  std::chrono::milliseconds patience) {
  PendingResponse pending = QS_CO_TRY(client.request(ranged_get(std::move(url), "bytes=0-99999")));
  asio::steady_timer limit(co_await asio::this_coro::executor, patience);
  const auto deadline = limit.expiry();
  std::variant<Result<HttpResponse>, std::monostate> head =
      co_await (pending.response() || limit.async_wait(asio::use_awaitable));
  Stalled stalled;
  if (head.index() == 1) co_return stalled;
  QS_CO_TRY_ASSIGN(HttpResponse response, std::get<0>(std::move(head)));
  stalled.head = true;
  for (;;) {
    limit.expires_at(deadline);
    std::variant<Result<std::string>, std::monostate> piece =
        co_await (response.body.read() || limit.async_wait(asio::use_awaitable));
    if (piece.index() == 1) break;
    QS_CO_TRY_ASSIGN(std::string bytes, std::get<0>(std::move(piece)));
    if (bytes.empty()) co_return fail(Error(ErrorKind::kInternal, "the body ended"));
    stalled.body_bytes += bytes.size();
  }
  Result<std::string> later = co_await response.body.read();
  if (!later.has_value()) stalled.later_read = later.error().kind();
  co_return stalled;
}

struct StallCase {
  const char* name;
  ScriptedResponse response;
  bool head;
  std::uint64_t body_bytes;
};

// The client's own floor on the transfer rate would end such a request after
// 10 s; the test waits 2 s and cancels.
TEST_F(Http2CdnTest, ASilentStreamOrAStalledBodyKeepsTheClientWaiting) {
  constexpr auto kPatience = 2000ms;
  auto never_opened = std::make_shared<AnswerGate>();
  const StallCase cases[] = {
      {"no HEADERS", {.status = 206, .body = "never", .hold = never_opened}, false, 0},
      {"DATA that stops halfway", {.status = 206, .pattern_length = 100'000, .silent_after = 50'000}, true, 50'000},
  };
  for (const StallCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttp2Server server(certificates_);
    server.enqueue(c.response);
    HttpClient client(trusting_options());
    auto stalled = run_awaitable(wait_out_a_stall(client, server.url("/audio"), kPatience));
    ASSERT_TRUE(stalled.has_value()) << stalled.error().text();
    EXPECT_EQ(stalled->head, c.head);
    EXPECT_EQ(stalled->body_bytes, c.body_bytes);
    if (c.head) {
      EXPECT_EQ(stalled->later_read, ErrorKind::kCancelled);
    }
    EXPECT_EQ(server.request_count(), 1u);
  }
}

}  // namespace
}  // namespace qs
