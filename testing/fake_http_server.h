// A scripted HTTP/1.1 server on 127.0.0.1 for tests, plain or TLS.
//
// Answers come from a queue of scripted responses, then from an optional
// handler, else "404 Not Found"; a raw handler, when set, answers instead by
// writing the bytes itself. Every request is recorded (method, target,
// headers, body). Responses can misbehave on purpose: a body longer or shorter
// than announced, a cut connection, a slow body, no answer at all or a body
// that stops midway on a connection held open, for the clients that must
// notice. `range_response` answers a Range request for a resource the way a
// content server does (206 with Content-Range), and tests may alter its result.
//
// An answer may be held back until the test opens its `AnswerGate`, and the
// server counts the requests of each path that are in flight at once. For a
// while, the server may drop every connection before it answers a byte, as a
// server restarting does (`drop_connections`).
//
// Threading: the server runs on a thread of its own; every public member may be
// called from any thread. The lock guards the queue, handler and records.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/mutex.h"

namespace quorvane::testing {

struct TestCertificates;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;
  std::string version;  // "HTTP/1.1"
  HeaderList headers;   // as received, in order
  std::string body;
  // When the request's head had arrived.
  std::chrono::steady_clock::time_point received_at;

  // The first value of a header, matched without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  // Every value of a header, matched without regard to case.
  std::vector<std::string> header_values(std::string_view name) const;
};

// Holds back the answers that name it until the test opens it; the server's
// other connections go on meanwhile.
class AnswerGate {
 public:
  void open();
  bool is_open() const;
  // Runs on the server's thread.
  asio::awaitable<void> wait();

 private:
  mutable Mutex mutex_;
  bool open_ QUORVANE_GUARDED_BY(mutex_) = false;
  std::vector<std::function<void()>> wake_ QUORVANE_GUARDED_BY(mutex_);
};

// A link's bandwidth, which every body sent through it shares: a piece goes
// out once the link has room for it at `bytes_per_second` in all, and a link
// that idled sends up to `burst` bytes at once, as a shaped line does.
class LinkPace {
 public:
  LinkPace(std::uint64_t bytes_per_second, std::uint64_t burst)
      : bytes_per_second_(bytes_per_second), burst_(burst) {}
  // When a piece of `size` bytes goes out, its room taken now.
  std::chrono::steady_clock::time_point reserve(std::size_t size);

 private:
  const std::uint64_t bytes_per_second_;
  const std::uint64_t burst_;
  Mutex mutex_;
  // The room left at `updated_`, in bytes; below 0 while pieces wait for it.
  double room_ QUORVANE_GUARDED_BY(mutex_) = 0;
  std::chrono::steady_clock::time_point updated_ QUORVANE_GUARDED_BY(mutex_);
  bool started_ QUORVANE_GUARDED_BY(mutex_) = false;
};

struct ScriptedResponse {
  int status = 200;
  std::string reason = "OK";
  HeaderList headers{};  // Content-Length is added unless `announced_length` says otherwise
  std::string body{};
  // Instead of `body`: this many bytes of `pattern_byte`, produced while sending.
  std::optional<std::uint64_t> pattern_length{};
  // The Content-Length to announce when it must differ from the bytes sent.
  std::optional<std::uint64_t> announced_length{};
  // Close the connection after this many body bytes (a cut body).
  std::optional<std::uint64_t> cut_after{};
  // Send no more than this many body bytes, then nothing at all, leaving the
  // connection open until the client leaves: a server that stalls in the
  // middle of a body. Such an answer never ends, even when the whole body
  // went out.
  std::optional<std::uint64_t> silent_after{};
  // Wait before the head, and between pieces of the body, `piece_size`
  // bytes each: a link that sends in bursts, or paces evenly.
  std::chrono::milliseconds head_delay{0};
  std::chrono::milliseconds piece_delay{0};
  std::size_t piece_size = 16 * 1024;
  // Instead of `piece_delay`: the pieces take their turn on a link that
  // other bodies share.
  std::shared_ptr<LinkPace> link{};
  // Counts the body bytes written, with those of other answers it counts.
  std::shared_ptr<std::atomic<std::uint64_t>> bytes_written{};
  // A link that drops to a trickle for a while: pieces sent between `from`
  // and `until` are `piece` bytes long, `every` apart, whichever answer they
  // belong to.
  struct Trickle {
    std::chrono::steady_clock::time_point from;
    std::chrono::steady_clock::time_point until;
    std::size_t piece = 4096;
    std::chrono::milliseconds every{500};
  };
  std::optional<Trickle> trickle{};
  // Close the connection after the answer.
  bool close = false;
  // Close the connection at once, without an answer (after `hold` and
  // `head_delay`): a server that goes down as the request arrives.
  bool close_unanswered = false;
  // Send nothing at all, and hold the connection open until the peer closes
  // it (after `hold` and `head_delay`): a server that has fallen silent.
  bool hold_unanswered = false;
  // Send nothing before this gate opens (then wait `head_delay`).
  std::shared_ptr<AnswerGate> hold{};

  // The body's size: `pattern_length`, else that of `body`.
  std::uint64_t body_size() const { return pattern_length ? *pattern_length : body.size(); }
  // The body bytes that go out: the body, unless cut or silenced before its end.
  std::uint64_t sent_body_size() const {
    return std::min({body_size(), cut_after.value_or(body_size()), silent_after.value_or(body_size())});
  }
};

// The byte at `offset` of a pattern body: offset mod 251, so that a shifted or
// repeated range is visible.
inline char pattern_byte(std::uint64_t offset) { return static_cast<char>(offset % 251); }
std::string pattern_bytes(std::uint64_t offset, std::size_t count);

// Hands the first `count` body bytes of `response` to `write` in the pieces
// and at the pace the response asks for (pieces `piece_delay` apart, or
// the trickle's). False as soon as `write` returns false (the peer has gone).
// Runs on the server's thread.
using BodyWriter = std::function<asio::awaitable<bool>(std::string_view piece)>;
asio::awaitable<bool> send_body(const ScriptedResponse& response, std::uint64_t count, BodyWriter write);

// A response head as a raw handler writes it: the status line, `headers` and
// the empty line.
std::string response_head(int status, std::string_view reason, const HeaderList& headers);

// One accepted connection as a raw handler sees it.
class RawConnection {
 public:
  virtual ~RawConnection() = default;
  // Writes `bytes` as they are; false once the peer has gone.
  virtual asio::awaitable<bool> write(std::string_view bytes) = 0;
  // Waits without holding up the server's other connections.
  asio::awaitable<void> pause(std::chrono::milliseconds duration);
};

// A server restarting: every connection that arrives within `length` of the
// first one dropped is closed as soon as the client's first bytes arrive,
// unanswered (over TLS, its hello: the handshake never completes); later ones
// are served again.
struct ConnectionDrop {
  std::chrono::milliseconds length{0};
  // Reset (RST, through SO_LINGER 0) instead of an orderly close, whose end
  // of stream the client reads.
  bool reset = false;
};

class FakeHttpServer {
 public:
  using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;
  // Runs on the server's thread; the connection closes when it returns.
  using RawHandler = std::function<asio::awaitable<void>(RawConnection&, const RecordedRequest&)>;

  // Plain HTTP without certificates; TLS (HTTP/1.1 only) with them. The
  // certificates must outlive the constructor call only.
  explicit FakeHttpServer(const TestCertificates* tls = nullptr);
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;
  ~FakeHttpServer();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port><target>" (https with TLS).
  std::string url(std::string_view target = "/") const;
  // The same with the host name "localhost" (for certificate name checks).
  std::string localhost_url(std::string_view target = "/") const;

  void enqueue(ScriptedResponse response);
  void set_handler(Handler handler);
  // Answers every later request, instead of the queue and the handler.
  void set_raw_handler(RawHandler handler);

  // Drops the connections that arrive from now on, for a while (see ConnectionDrop).
  void drop_connections(ConnectionDrop drop);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Every connection accepted, the dropped ones too.
  std::size_t connection_count() const;
  std::size_t dropped_connections() const;
  // The most requests for `path` (the target without its query) that were
  // being answered at once: from the arrival of the head to the last byte.
  std::size_t peak_in_flight(std::string_view path) const;
  // The requests for `path` being answered now.
  std::size_t in_flight(std::string_view path) const;

  // The answer of a content server holding `resource` to a GET: 200 with the
  // whole resource without a Range header, 206 with Content-Range for
  // "bytes=a-b" or "bytes=a-", 416 for a range outside it.
  static ScriptedResponse range_response(std::string_view resource, const RecordedRequest& request);

  struct Shared;  // the state shared with the server's thread (fake_http_server.cc)

 private:
  std::shared_ptr<Shared> shared_;
  asio::io_context io_;
  std::uint16_t port_ = 0;
  bool tls_ = false;
  std::thread thread_;
};

}  // namespace quorvane::testing
