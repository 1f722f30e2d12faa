// A content server of audio files for tests, on 127.0.0.1: HTTP/1.1 plain or
// over TLS (FakeHttpServer), or HTTP/2 over TLS (FakeHttp2Server). Its answers
// are the same whichever server carries them; on HTTP/2, a connection closed
// unanswered or a cut body is a stream reset by default (fake_http2_server.h).
// A client trusts a TLS one through the test authority
// (HttpClientOptions::ca_file naming a file of its `ca_pem`).
//
// Each file answers Range requests as a CDN does (206 and Content-Range).
// Scripts, one per request in order, make the next answers misbehave: another
// status, a Retry-After, a missing or wrong Content-Range, a slow head, a
// throttled or cut body, the whole file with 200, a body longer than asked, or
// an answer held until the test opens its gate. The bodies of a file may share
// one link's bandwidth, as requests side by side do. An outage refuses every
// request of a file for a time (503, 429, the connection closed unanswered, or
// no answer at all on a connection held open), or cuts every body halfway, or
// stalls every body halfway on a connection held open, counted from its first
// such answer; a connection held open ends when its client closes it. A stall
// holds the requests of one part of a file; a trickle slows every body of a
// file for a time; a delay holds every answer of a file, but for a first few. Every answer is
// logged with its time, Range, status (0: unanswered, closed or held open)
// and the body bytes sent. A node restarting, which drops connections
// unanswered (over TLS, before the handshake completes), is the server's
// `drop_connections`, counted there.
//
// Threading: the server answers on its own thread; every member may be called
// from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/mutex.h"
#include "fake_http2_server.h"
#include "fake_http_server.h"

namespace qs::testkit {

struct CdnScript {
  int status = 206;
  // "Retry-After" value, when set.
  std::optional<std::string> retry_after{};
  // Replaces the Content-Range value; an empty text leaves the header out.
  std::optional<std::string> content_range{};
  std::chrono::milliseconds head_delay{0};
  // Body throttled to about this rate, in bursts of `piece` bytes (a link
  // that paces evenly sends small ones); 0: as fast as it goes.
  std::uint64_t bytes_per_second = 0;
  std::size_t piece = 16 * 1024;
  // The connection is cut after this many body bytes.
  std::optional<std::uint64_t> cut_after{};
  // The body ends, honestly announced, after this many bytes.
  std::optional<std::uint64_t> body_length{};
  // 200 with the whole file, ignoring the Range.
  bool whole_file = false;
  // This many bytes of the file past the asked range ride along in the body.
  std::uint64_t extra_bytes = 0;
  std::shared_ptr<quorvane::testing::AnswerGate> hold{};
};

// Every request of a file is refused from the first refusal on, for
// `length`; the `answered_first` requests before it are served.
struct CdnOutage {
  std::chrono::milliseconds length{0};
  int status = 503;
  // "Retry-After" value of the refusals, when set.
  std::optional<std::string> retry_after{};
  // Instead of a status: the connection closes without an answer.
  bool close_connections = false;
  // Instead of a status: no answer at all; the connection is held open until
  // the client closes it.
  bool silent = false;
  // Instead of refusing: the asked bytes are served, but the connection is
  // cut halfway through each body (after the larger half).
  bool cut_bodies_halfway = false;
  // Instead of refusing: the head and the larger half of each body are sent,
  // then nothing more; the connection is held open until the client closes it.
  bool stall_bodies_halfway = false;
  std::uint32_t answered_first = 0;
};

// Requests of a file whose first byte lies in [from, to) are held until
// `gate` opens: the rest of the file is served, that part stalls.
struct CdnStall {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::shared_ptr<quorvane::testing::AnswerGate> gate;
};

enum class CdnProtocol { kHttp1, kHttp2 };

struct CdnLogEntry {
  std::chrono::steady_clock::time_point at;  // when the request arrived
  std::string path;
  std::string range;  // the Range header ("" without one)
  int status = 0;
  std::uint64_t bytes = 0;  // body bytes sent
};

class FakeCdn {
 public:
  // HTTP/1.1 without TLS.
  FakeCdn();
  // Over TLS with `certificates`, which must outlive the call only.
  FakeCdn(CdnProtocol protocol, const quorvane::testing::TestCertificates& certificates);
  FakeCdn(const FakeCdn&) = delete;
  FakeCdn& operator=(const FakeCdn&) = delete;

  // Serves `bytes` at `path` (such as "/audio/1"); answers its URL.
  std::string add_file(std::string path, std::string bytes);
  std::string url(std::string_view path) const;
  // Used, in order, by the next requests for `path`; later ones are plain.
  void script(std::string_view path, CdnScript script);
  // Applied to every request for `path` that no script answers.
  void set_default(std::string_view path, CdnScript script);
  // Refuses the requests for `path` for a while (see above), before scripts
  // and the default.
  void outage(std::string_view path, CdnOutage outage);
  void stall(std::string_view path, CdnStall stall);
  // Bodies of `path` that are sent while the trickle lasts come in its pieces.
  void trickle(std::string_view path, quorvane::testing::ScriptedResponse::Trickle trickle);
  // Every answer for `path`, refusals included, comes `delay` after its
  // request, but for the next `answered_first`, which come at once.
  void delay_answers(std::string_view path, std::chrono::milliseconds delay, std::uint32_t answered_first = 0);
  // The bodies of `path` share one link of `bytes_per_second`, in pieces of
  // `piece` bytes, one sent at once after an idle spell; 0: as fast as they
  // go.
  void set_link_rate(std::string_view path, std::uint64_t bytes_per_second, std::size_t piece = 16 * 1024);

  std::vector<CdnLogEntry> log() const;
  std::vector<CdnLogEntry> log(std::string_view path) const;
  // The body bytes written for `path` so far, its pieces as they went out.
  std::uint64_t bytes_written(std::string_view path);
  std::size_t peak_in_flight(std::string_view path) const;
  // The server under it: `server` over HTTP/1.1, `http2_server` over HTTP/2.
  quorvane::testing::FakeHttpServer& server();
  quorvane::testing::FakeHttp2Server& http2_server();

 private:
  struct File {
    std::string bytes;
    std::deque<CdnScript> scripts;
    std::optional<CdnScript> fallback;
    std::optional<CdnOutage> outage;
    std::optional<std::chrono::steady_clock::time_point> outage_began;
    std::optional<CdnStall> stall;
    std::optional<quorvane::testing::ScriptedResponse::Trickle> trickle;
    std::chrono::milliseconds answer_delay{0};
    std::uint32_t undelayed_answers = 0;
    std::shared_ptr<quorvane::testing::LinkPace> link;
    std::size_t link_piece = 16 * 1024;
    std::shared_ptr<std::atomic<std::uint64_t>> bytes_written = std::make_shared<std::atomic<std::uint64_t>>(0);
  };

  // Whether the outage of `file`, if any, refuses a request arriving `at`.
  static bool in_outage(File& file, std::chrono::steady_clock::time_point at);

  quorvane::testing::ScriptedResponse answer(const quorvane::testing::RecordedRequest& request);

  mutable quorvane::Mutex mutex_;
  std::map<std::string, File, std::less<>> files_ QUORVANE_GUARDED_BY(mutex_);
  std::vector<CdnLogEntry> log_ QUORVANE_GUARDED_BY(mutex_);
  // One of the two, last: its thread goes first.
  std::unique_ptr<quorvane::testing::FakeHttpServer> http1_;
  std::unique_ptr<quorvane::testing::FakeHttp2Server> http2_;
};

}  // namespace qs::testkit
