/*
 * Exercises the scripted HTTP/2 server through a real libcurl client that speaks HTTP/2 over TLS.
 * Http2Client turns Request values into easy handles on one multi handle, runs them together until
 * all finish or a guard time passes, and returns one Outcome per Request in the same order. The
 * fixture's members are built in declaration order, so the certificates exist before the server
 * and client that use them. Each test scripts the server, fetches, then checks both the client's
 * view (code, status, body, libcurl's error text) and the server's records (requests, connections,
 * in-flight counts). Tests that need a fresh connection count or connection pool build their own
 * server and client for each case.
 */
#include "fake_http2_server.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_certificates.h"

namespace quorvane::testing {
namespace {

using namespace std::chrono_literals;

struct Request {
  std::string url{};
  // Only "HEAD" and "POST" change what perform sets up; any other value is sent as a plain GET.
  std::string method = "GET";
  std::string body{};                  // sent with POST
  std::vector<std::string> headers{};  // "Name: value"
  // The transfer's own limit; one that an answer never finishes ends with it.
  std::chrono::milliseconds limit{20'000};
};

struct Outcome {
  CURLcode code = CURLE_OK;
  // Stays 0 when no response head arrived, as the cases that expect status 0 rely on.
  long status = 0;
  long version = 0;
  std::string head;  // the header lines received
  std::string body;
  std::string error;  // libcurl's text of the failure
};

// The write and header callback for libcurl; returning size * count tells libcurl that every byte
// was taken, since any other count aborts the transfer.
std::size_t append_to(char* data, std::size_t size, std::size_t count, void* text) {
  static_cast<std::string*>(text)->append(data, size * count);
  return size * count;
}

// A libcurl client that offers only HTTP/2 and trusts the test authority. Its
// transfers of one `perform` run at once and share a connection; its
// connections outlive a `perform`, as a client's pool does.
class Http2Client {
 public:
  explicit Http2Client(const TestCertificates& certificates)
      : ca_pem_(certificates.ca_pem), multi_(curl_multi_init()) {
    // CURLPIPE_MULTIPLEX lets transfers of this multi handle run as streams of one HTTP/2
    // connection.
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  }
  ~Http2Client() { curl_multi_cleanup(multi_); }
  Http2Client(const Http2Client&) = delete;
  Http2Client& operator=(const Http2Client&) = delete;

  // A one-element perform, whose only outcome is the front.
  Outcome fetch(Request request) { return std::move(perform({std::move(request)}).front()); }

  std::vector<Outcome> perform(std::vector<Request> requests) {
    // Kept behind unique_ptr so the error buffer and the outcome strings handed to libcurl keep
    // their addresses while the vector grows.
    struct Transfer {
      Request request;
      Outcome outcome;
      // Zeroed so it reads as an empty string when libcurl writes no error text.
      char error[CURL_ERROR_SIZE] = {};
      curl_slist* headers = nullptr;
      CURL* easy = nullptr;
    };
    std::vector<std::unique_ptr<Transfer>> transfers;
    for (Request& request : requests) {
      auto transfer = std::make_unique<Transfer>();
      transfer->request = std::move(request);
      CURL* easy = transfer->easy = curl_easy_init();
      // CURL_BLOB_COPY makes libcurl copy the PEM, so this local blob may go out of scope after
      // the setopt.
      curl_blob authority{ca_pem_.data(), ca_pem_.size(), CURL_BLOB_COPY};
      curl_easy_setopt(easy, CURLOPT_URL, transfer->request.url.c_str());
      curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &authority);
      // Asks for HTTP/2 on https URLs; the server's ALPN offers only h2.
      curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
      // Makes a transfer wait for a connection it can multiplex on rather than open another, which
      // keeps the concurrent transfers of one perform on a single connection.
      curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 10'000L);
      // The whole-transfer timeout: one that runs past it ends with CURLE_OPERATION_TIMEDOUT.
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(transfer->request.limit.count()));
      curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error);
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append_to);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer->outcome.body);
      curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, append_to);
      curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer->outcome.head);
      if (transfer->request.method == "HEAD") curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
      if (transfer->request.method == "POST") {
        // Points into the Request's body, which lives in the Transfer until cleanup; the explicit
        // size means libcurl does not measure the body with strlen.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->request.body.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(transfer->request.body.size()));
      }
      for (const std::string& header : transfer->request.headers)
        transfer->headers = curl_slist_append(transfer->headers, header.c_str());
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
      curl_multi_add_handle(multi_, easy);
      transfers.push_back(std::move(transfer));
    }
    // Every transfer has a limit of its own; this guards against a hang beyond them.
    const auto give_up = std::chrono::steady_clock::now() + 40s;
    // Starts at 1 so the loop runs at least once.
    int running = 1;
    while (running > 0 && std::chrono::steady_clock::now() < give_up) {
      curl_multi_perform(multi_, &running);
      // Waits at most 100 ms for activity, so give_up is checked at least that often.
      if (running > 0) curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
    }
    int left = 0;
    // Each DONE message carries one transfer's result; a transfer still running at give_up keeps
    // CURLE_OK, and the expectation below flags it.
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      for (auto& transfer : transfers)
        if (transfer->easy == message->easy_handle) transfer->outcome.code = message->data.result;
    }
    std::vector<Outcome> outcomes;
    for (auto& transfer : transfers) {
      // running is the count left after the loop, so a hang fails once per transfer, each failure
      // naming its URL.
      EXPECT_EQ(running, 0) << "a transfer outlived its limit: " << transfer->request.url;
      curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &transfer->outcome.status);
      curl_easy_getinfo(transfer->easy, CURLINFO_HTTP_VERSION, &transfer->outcome.version);
      transfer->outcome.error = transfer->error;
      // The handle leaves the multi handle before it is cleaned up, and its header list is freed
      // only after that.
      curl_multi_remove_handle(multi_, transfer->easy);
      curl_easy_cleanup(transfer->easy);
      curl_slist_free_all(transfer->headers);
      outcomes.push_back(std::move(transfer->outcome));
    }
    return outcomes;
  }

 private:
  std::string ca_pem_;
  CURLM* multi_;
};

class FakeHttp2ServerTest : public ::testing::Test {
 protected:
  const TestCertificates certificates_ = TestCertificates::generate();
  FakeHttp2Server server_{certificates_};
  Http2Client client_{certificates_};
};

// One request and the answer expected for it; cases run in order over the fixture's single client.
struct AnswerCase {
  const char* name;
  ScriptedResponse response;
  const char* method;
  CURLcode code;
  long status;
  std::string body;   // as received
  const char* error;  // in libcurl's text of the failure ("" on success)
};

TEST_F(FakeHttp2ServerTest, ScriptedAnswersMeanOnHttp2WhatTheHeaderSays) {
  // For example, the cut case sends 40 000 of 100 000 pattern bytes, then resets with the default
  // kInternalError, which libcurl reports as CURLE_HTTP2_STREAM with "INTERNAL_ERROR" in its text.
  const AnswerCase cases[] = {
      {"a body", {.body = "hello"}, "GET", CURLE_OK, 200, "hello", ""},
      {"an empty body", {}, "GET", CURLE_OK, 200, "", ""},
      {"a status of its own", {.status = 404, .reason = "Not Found", .body = "none"}, "GET", CURLE_OK, 404, "none", ""},
      {"the head only", {.body = "hello"}, "HEAD", CURLE_OK, 200, "", ""},
      {"a pattern body in slow pieces", {.pattern_length = 100'000, .piece_delay = 1ms}, "GET", CURLE_OK, 200,
       pattern_bytes(0, 100'000), ""},
      {"a cut body", {.pattern_length = 100'000, .cut_after = 40'000}, "GET", CURLE_HTTP2_STREAM, 200,
       pattern_bytes(0, 40'000), "INTERNAL_ERROR"},
      {"a cut at the body's end", {.body = "hello", .cut_after = 5}, "GET", CURLE_OK, 200, "hello", ""},
      {"no answer", {.close_unanswered = true}, "GET", CURLE_HTTP2_STREAM, 0, "", "INTERNAL_ERROR"},
      {"a length the body never reaches", {.body = "short", .announced_length = 99}, "GET", CURLE_HTTP2_STREAM,
       200, "short", "PROTOCOL_ERROR"},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    server_.enqueue(c.response);
    const Outcome outcome = client_.fetch({.url = server_.url("/answer"), .method = c.method});
    EXPECT_EQ(outcome.code, c.code) << outcome.error;
    // find("") returns 0, so an empty expected error text always passes.
    EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
    EXPECT_EQ(outcome.status, c.status);
    // The version is checked only when a head came, since status 0 means none did.
    if (c.status != 0) {
      EXPECT_EQ(outcome.version, CURL_HTTP_VERSION_2_0);
    }
    // Sizes first, then a bare equality, so a mismatch does not print bodies of up to 100 000
    // bytes.
    EXPECT_EQ(outcome.body.size(), c.body.size());
    EXPECT_TRUE(outcome.body == c.body);
  }
}

TEST_F(FakeHttp2ServerTest, RecordsRequestsAndSendsHeaderNamesInLowerCase) {
  // Echoes the request body back in a header, so the test sees both what the server received and
  // how it names headers.
  server_.set_handler([](const RecordedRequest& request) {
    ScriptedResponse response;
    response.headers = {{"X-Echo", request.body}};
    return response;
  });
  const Outcome outcome = client_.fetch(
      {.url = server_.url("/upload?id=7"), .method = "POST", .body = "payload", .headers = {"X-Probe: one"}});
  ASSERT_EQ(outcome.code, CURLE_OK) << outcome.error;
  // The leading "\r\n" anchors the match to a whole header line after the status line.
  EXPECT_NE(outcome.head.find("\r\nx-echo: payload\r\n"), std::string::npos) << outcome.head;

  const std::vector<RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/upload?id=7");
  EXPECT_EQ(requests[0].version, "HTTP/2");
  EXPECT_EQ(requests[0].body, "payload");
  EXPECT_EQ(requests[0].header("x-probe"), "one");
  // Pseudo-headers are not recorded as header fields.
  EXPECT_FALSE(requests[0].header(":path"));
  EXPECT_GT(requests[0].received_at.time_since_epoch().count(), 0);
  EXPECT_EQ(server_.connection_count(), 1u);
}

// A stream that stays silent holds its own request only: the other streams of
// its session are served meanwhile, over the one connection.
struct SilentCase {
  const char* name;
  ScriptedResponse response;
  long status;         // 0: no HEADERS came
  std::size_t bytes;   // body bytes received before the silence
};

// Each case has its own server and client, so connection_count and peak_in_flight start from zero.
TEST_F(FakeHttp2ServerTest, SilentStreamsWaitWhileTheSessionServesOthers) {
  auto never_opened = std::make_shared<AnswerGate>();
  const SilentCase cases[] = {
      {"no HEADERS", {.body = "never", .hold = never_opened}, 0, 0},
      {"DATA that stops halfway", {.pattern_length = 100'000, .silent_after = 50'000}, 200, 50'000},
  };
  // Short enough that the silent transfer times out well before the other's default 20 s limit.
  constexpr auto kLimit = 1500ms;
  for (const SilentCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttp2Server server(certificates_);
    server.set_handler([&c](const RecordedRequest& request) {
      if (request.target == "/silent") return c.response;
      return ScriptedResponse{.body = "other"};
    });
    Http2Client client(certificates_);
    const std::vector<Outcome> outcomes = client.perform(
        {{.url = server.url("/silent"), .limit = kLimit}, {.url = server.url("/other")}});
    EXPECT_EQ(outcomes[0].code, CURLE_OPERATION_TIMEDOUT) << outcomes[0].error;
    EXPECT_EQ(outcomes[0].status, c.status);
    EXPECT_EQ(outcomes[0].body.size(), c.bytes);
    EXPECT_EQ(outcomes[1].code, CURLE_OK) << outcomes[1].error;
    EXPECT_EQ(outcomes[1].body, "other");
    EXPECT_EQ(server.connection_count(), 1u);
    EXPECT_EQ(server.peak_in_flight("/silent"), 1u);
  }
}

TEST_F(FakeHttp2ServerTest, HeldStreamsCountAsInFlightUntilTheirGateOpens) {
  auto gate = std::make_shared<AnswerGate>();
  server_.set_handler([gate](const RecordedRequest& request) {
    ScriptedResponse response{.body = request.target};
    // Both held targets share the path "/held" once the query is dropped, so both count under it.
    if (request.target.starts_with("/held")) response.hold = gate;
    return response;
  });
  std::thread opener([&] {
    // The test's own wait for both held requests, well inside the transfers' limits.
    for (int i = 0; i < 1000 && server_.in_flight("/held") < 2; ++i) std::this_thread::sleep_for(10ms);
    gate->open();
  });
  const std::vector<Outcome> outcomes = client_.perform(
      {{.url = server_.url("/held?one")}, {.url = server_.url("/held?two")}, {.url = server_.url("/other")}});
  opener.join();
  for (const Outcome& outcome : outcomes) EXPECT_EQ(outcome.code, CURLE_OK) << outcome.error;
  EXPECT_EQ(outcomes[0].body, "/held?one");
  EXPECT_EQ(outcomes[1].body, "/held?two");
  EXPECT_EQ(server_.peak_in_flight("/held"), 2u);
  // The answers leave the count once their streams have closed, which the client may see first.
  for (int i = 0; i < 500 && server_.in_flight("/held") > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server_.in_flight("/held"), 0u);
  EXPECT_EQ(server_.connection_count(), 1u);
}

// An answer without a reply resets its stream or ends its whole session: the
// next request comes over the same connection in the first case only.
struct AbortCase {
  const char* name;
  FakeHttp2Server::AbortScope scope;
  Http2Error error;
  CURLcode code;
  const char* text;  // in libcurl's text of the failure
  std::size_t connections;
};

// kStream resets one stream with CANCEL, so the next request reuses the connection (1); kSession
// sends GOAWAY naming stream 0, so libcurl fails with CURLE_HTTP2 and opens a second connection
// (2).
TEST_F(FakeHttp2ServerTest, CloseUnansweredResetsTheStreamOrEndsTheSession) {
  const AbortCase cases[] = {
      {"a stream reset", FakeHttp2Server::AbortScope::kStream, Http2Error::kCancel, CURLE_HTTP2_STREAM, "CANCEL", 1},
      // GOAWAY names no stream as answered; libcurl says no more than its code.
      {"a session ended", FakeHttp2Server::AbortScope::kSession, Http2Error::kInternalError, CURLE_HTTP2, "", 2},
  };
  for (const AbortCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttp2Server server(certificates_);
    server.set_abort(c.scope, c.error);
    // The queue answers in arrival order: the first request goes unanswered, the second gets
    // "next".
    server.enqueue({.close_unanswered = true});
    server.enqueue({.body = "next"});
    Http2Client client(certificates_);
    const Outcome unanswered = client.fetch({.url = server.url("/unanswered")});
    EXPECT_EQ(unanswered.code, c.code) << unanswered.error;
    EXPECT_NE(unanswered.error.find(c.text), std::string::npos) << unanswered.error;
    const Outcome next = client.fetch({.url = server.url("/next")});
    EXPECT_EQ(next.code, CURLE_OK) << next.error;
    EXPECT_EQ(next.body, "next");
    EXPECT_EQ(server.connection_count(), c.connections);
  }
}

TEST_F(FakeHttp2ServerTest, CloseEndsTheSessionAfterTheAnswer) {
  // Without close both fetches share one connection; with it, the GOAWAY after each answer makes
  // the second fetch open a new one.
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "keep open");
    FakeHttp2Server server(certificates_);
    server.set_handler([close](const RecordedRequest&) { return ScriptedResponse{.body = "fine", .close = close}; });
    Http2Client client(certificates_);
    for (int i = 0; i < 2; ++i) {
      const Outcome outcome = client.fetch({.url = server.url("/")});
      EXPECT_EQ(outcome.code, CURLE_OK) << outcome.error;
      EXPECT_EQ(outcome.body, "fine");
    }
    EXPECT_EQ(server.connection_count(), close ? 2u : 1u);
  }
}

TEST_F(FakeHttp2ServerTest, NewSessionsEndWithGoawayForAWhile) {
  constexpr auto kRefusal = 1000ms;
  server_.set_handler([](const RecordedRequest&) { return ScriptedResponse{.body = "served"}; });
  server_.end_new_sessions(kRefusal);
  // The window opens with the first session, between these two times.
  const auto before_first = std::chrono::steady_clock::now();
  const Outcome refused = client_.fetch({.url = server_.url("/refused")});
  const auto after_first = std::chrono::steady_clock::now();
  // GOAWAY names no stream as answered; libcurl says no more than its code.
  EXPECT_EQ(refused.code, CURLE_HTTP2) << refused.error;
  EXPECT_EQ(refused.status, 0);
  // A later session is refused too while the window lasts (known for sure only
  // when the answer came within it).
  const Outcome again = client_.fetch({.url = server_.url("/refused")});
  // The window begins no earlier than before_first, so for example a second answer 300 ms after
  // before_first, with kRefusal 1000 ms, surely fell inside it.
  if (std::chrono::steady_clock::now() < before_first + kRefusal) {
    EXPECT_EQ(again.code, CURLE_HTTP2) << again.error;
    EXPECT_EQ(server_.connection_count(), 2u);
  }
  // Refused requests are recorded, not answered.
  EXPECT_EQ(server_.request_count(), 2u);

  // The window began before after_first, so it has surely closed by after_first + kRefusal.
  std::this_thread::sleep_until(after_first + kRefusal);
  const Outcome served = client_.fetch({.url = server_.url("/served")});
  EXPECT_EQ(served.code, CURLE_OK) << served.error;
  EXPECT_EQ(served.body, "served");
}

}  // namespace
}  // namespace quorvane::testing
