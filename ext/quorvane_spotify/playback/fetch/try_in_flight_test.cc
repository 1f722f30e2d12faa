/*
 * Tests how long a try that is let go is counted as silent, and that dropping it harms nothing
 * else. First, silence_to_let_go is checked against a table of send and ready times, with a 1 s
 * floor and one shared "now". Then a live HTTP/2 fake CDN runs one throttled range request and, on
 * the same connection, a second request that gets no answer. The second request is dropped just
 * after it became ready to send. Three threads take part: one reads the first body, one waits on
 * the try's response, and the test thread polls progress and then drops the try.
 */
#include "playback/fetch/try_in_flight.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "fake_http_server.h"
#include "playback/fetch/range_request.h"
#include "temporary_folder.h"
#include "testkit/eventually.h"
#include "testkit/fake_cdn.h"
#include "testkit/run_awaitable.h"
#include "testkit/test_authority.h"

namespace qs {
namespace {

using namespace std::chrono_literals;

// One table row: how long ago the request was sent and, if it ever was, became ready to send, plus
// the silence the function is expected to report.
struct LetGoCase {
  const char* name;
  std::chrono::milliseconds sent_ago;
  std::optional<std::chrono::milliseconds> ready_ago;
  std::chrono::milliseconds silence;  // 0: only stopped
};

// With a floor of 1 s.
const LetGoCase kLetGoCases[] = {
    {"ready 1.2 s ago", 2000ms, 1200ms, 1200ms},
    {"ready exactly the floor ago", 3000ms, 1000ms, 1000ms},
    {"ready 55 ms ago, at the reader's last-try point", 2000ms, 55ms, 0ms},
    {"never ready, sent 1.5 s ago", 1500ms, std::nullopt, 1500ms},
    {"never ready, sent 300 ms ago", 300ms, std::nullopt, 0ms},
};

TEST(TryInFlight, IsLetGoForTheSilenceItReallyHadSinceItWasReadyToSend) {
  // One instant serves every case, so each offset is measured from the same point and results do
  // not drift between rows.
  const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  for (const LetGoCase& c : kLetGoCases) {
    SCOPED_TRACE(c.name);
    ExchangeProgress progress;
    // Rows without ready_ago leave ready_to_send unset, which exercises the never-ready path.
    if (c.ready_ago) progress.ready_to_send = now - *c.ready_ago;
    // The first row was sent 2 s ago but became ready 1.2 s ago and expects 1200 ms, the time
    // since ready. Being ready only 55 ms ago is under the 1 s floor and expects 0. A request
    // never ready but sent 1.5 s ago expects 1500 ms.
    EXPECT_EQ(silence_to_let_go(now - c.sent_ago, progress, now, 1s), c.silence);
  }
}

// Resolves true only when a response arrives; the test expects false once the try has been
// dropped.
asio::awaitable<bool> answered_at_all(PendingResponse pending) { co_return (co_await pending.response()).has_value(); }

// Reads the body of `pending` whole; its bytes, or the failure.
asio::awaitable<Result<std::uint64_t>> body_bytes(PendingResponse pending, std::atomic<bool>& heard) {
  // A failure to get the response returns early as this coroutine's error.
  QS_CO_TRY_ASSIGN(HttpResponse response, co_await pending.response());
  std::uint64_t bytes = 0;
  for (;;) {
    QS_CO_TRY_ASSIGN(std::string piece, co_await response.body.read());
    // An empty piece marks the end of the body, so the running total is the whole body length.
    if (piece.empty()) co_return bytes;
    bytes += piece.size();
    // Set after each piece, so the test can tell that the stream is flowing before it starts the
    // second request.
    heard = true;
  }
}

// Over HTTP/2 a try shares its connection with a body that brings a piece
// every 250 ms. Let go as silent just after it became ready to send, it
// only stops: the body beside it comes whole.
TEST(TryInFlight, LetGoJustAfterItBecameReadyToSendItCutsNoStreamBesideIt) {
  testkit::FakeCdn cdn(testkit::CdnProtocol::kHttp2, testkit::test_authority());
  const quorvane::testing::TemporaryFile ca_file(testkit::test_authority().ca_pem);
  HttpClientOptions options;
  options.ca_file = ca_file.path();
  HttpClient client(options);
  const std::string url = cdn.add_file("/audio", quorvane::testing::pattern_bytes(0, 200'000));
  // 16'384 bytes/s in 4096-byte pieces gives one piece every 250 ms, so the 32'768-byte range
  // takes about 2 s and is still arriving when the try is dropped.
  cdn.script("/audio", {.bytes_per_second = 16'384, .piece = 4096});
  // The test keeps no handle to this gate, so the held request stays unanswered during the test.
  cdn.script("/audio", {.hold = std::make_shared<quorvane::testing::AnswerGate>()});

  Result<PendingResponse> beside = request_range(client, url, 0, 32'768);
  ASSERT_TRUE(beside.has_value());
  std::atomic<bool> heard{false};
  auto body = std::async(std::launch::async, [&] { return testkit::run_awaitable(body_bytes(*beside, heard)); });
  // Waits for a first piece, so the try is sure to share a connection that is carrying data.
  ASSERT_TRUE(testkit::eventually([&] { return heard.load(); }));

  Result<PendingResponse> pending = request_range(client, url, 100'000, 1000);
  ASSERT_TRUE(pending.has_value());
  const std::chrono::steady_clock::time_point sent = std::chrono::steady_clock::now();
  TryInFlight attempt(0, *pending, sent, LinkTimes::Limits{1s, 1s});
  auto waiting = std::async(std::launch::async, [&] { return testkit::run_awaitable(answered_at_all(*pending)); });
  // Waits until the client marks the try ready to send. The 55 ms sleep then matches the table's
  // "reader's last-try point" row, whose silence is 0.
  ASSERT_TRUE(testkit::eventually([&] { return attempt.pending.progress().ready_to_send.has_value(); }));
  std::this_thread::sleep_for(55ms);
  attempt.silent = true;
  // By the table this works out to 0 ms, meaning the try is only stopped.
  attempt.silent_for = silence_to_let_go(sent, attempt.pending.progress(), std::chrono::steady_clock::now(), 1s);
  attempt.drop();
  // The dropped try never yields a response.
  EXPECT_FALSE(waiting.get());
  const Result<std::uint64_t> came = body.get();
  ASSERT_TRUE(came.has_value()) << came.error().text();
  // The stream beside it still delivers the full 32'768 bytes, so dropping the try did not cut it.
  EXPECT_EQ(*came, 32'768u);
}

}  // namespace
}  // namespace qs
