// HttpClient: the one HTTP client of a session.
//
// Every request gets the client's User-Agent (replacing any the caller set),
// is charged to a per-domain budget (300 at once, then one every 100 ms; over
// budget it fails at once with ResourceExhausted, nothing waits) and goes out
// over a pooled HTTP/1.1 and HTTP/2 transport built on the first request that
// passes the budget. Certificates and host names are always verified against
// the system's roots, or the file and folder named by SSL_CERT_FILE /
// SSL_CERT_DIR, or those given in the options. A configured proxy carries every
// request (CONNECT for https); proxy variables of the environment are ignored.
//
//   HttpClient client(HttpClientOptions{.proxy = config.proxy});
//   Result<std::string> body = co_await client.request_body(std::move(request));
//
// `request` makes one attempt: it checks the request and charges the budget at
// once, but sends nothing until the pending response is first awaited, which
// hands back the response head with its body as a stream. `request_body` is the
// session layer's request: it waits out a 429 answer that asks for at most 10 s
// (what it asks, at least 1 s; one asking for none waits 1 s, then twice as long
// each time in a row; 30 s of waits in all), accepts only 2xx and returns the
// whole body. Errors: InvalidArgument for a bad URI, header name or value (a byte
// below 0x20 other than tab, or 0x7F; nothing is sent) or proxy URL; the status
// table of http_status.h; transport failures converted from libcurl's codes;
// Cancelled once `close` was called.
//
// Cancellation: an asio cancellation of a wait for the head or a body piece
// (a `||` time limit that won, a bound cancellation slot), or
// `PendingResponse::cancel`, stops the transfer; that wait and every later one
// of the request complete with Cancelled. `abandon_connection(silent_for)`
// does the same for a request that fell silent for `silent_for`, and closes
// its connection instead of pooling it, as its path may be dead; an HTTP/2
// connection that brought another request's bytes within `silent_for`, and
// since this request went out, stays
// (HttpExchange::abandon_connection in http_transport.h).
//
// Threading: every member may be called from any thread; completions resume the
// awaiting coroutine on its own executor. The client must outlive the
// operations it started.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "session/http/http_message.h"
#include "session/http/http_rate_limiter.h"
#include "session/http/http_retry_waits.h"
#include "session/http/http_transport.h"

namespace qs {

// The least floor of the waits after a 429: a floor of 0 would double to 0
// and ask a service that asks for no wait in a tight loop.
inline constexpr std::chrono::milliseconds kLeastRateLimitFloor{100};

struct HttpClientOptions {
  // The session's proxy URL; its scheme only chooses the default port.
  std::optional<std::string> proxy;
  // Trust anchors in place of the system's roots and SSL_CERT_FILE / SSL_CERT_DIR.
  std::string ca_file;
  std::string ca_dir;
  // "host:port:address" entries that bypass name resolution.
  std::vector<std::string> resolve;
  // Bytes of a streamed body held before the transfer pauses for the reader.
  std::size_t body_buffer_limit = 1 << 20;
  // Limits of every transfer, so that a server that accepts and then falls
  // silent fails the request rather than holding it for ever: the time to set
  // up a connection, and a floor on the transfer rate (below
  // `low_speed_bytes_per_second` for `low_speed_time`, the transfer fails as
  // timed out). A transfer paused for its reader is not held to the floor.
  // Idle connections are probed with TCP keep-alive.
  std::chrono::seconds connect_timeout{10};
  long low_speed_bytes_per_second = 1;
  std::chrono::seconds low_speed_time{kLongestTransferSilence};
  // The limiter's monotonic clock.
  DomainRateLimiter::Clock monotonic_clock = std::chrono::steady_clock::now;
  // A 429 in `request_body` is waited out for what the service asks, but at
  // least `rate_limit_floor` (taken as at least kLeastRateLimitFloor). One
  // that asks for no wait gets the floor, doubled after each such answer in a
  // row up to 10 s: a service that asks for no wait is not asked in a tight
  // loop. The call gives up (with a warning) once its waits would pass
  // `rate_limit_patience`, unless its caller's own time limit ends it first.
  std::chrono::milliseconds rate_limit_floor{1000};
  std::chrono::milliseconds rate_limit_patience{30000};
  // Waits out a 429 in `request_body`; by default a timer that `close` cuts short.
  std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleeper;
};

// The body of a response, read as a stream. Dropping it unread stops the transfer.
class HttpBody {
 public:
  explicit HttpBody(std::shared_ptr<HttpExchange> exchange) : exchange_(std::move(exchange)) {}
  // The next piece; an empty piece at the end of the body.
  asio::awaitable<Result<std::string>> read();
  // Appends the next piece to `block`, which keeps its memory from read to
  // read; the bytes appended, 0 at the end of the body.
  asio::awaitable<Result<std::size_t>> read_into(std::string& block) { return exchange_->read_into(block); }
  asio::awaitable<Result<std::string>> read_all();
  // The most bytes buffered at once for this body so far.
  std::size_t peak_buffered() const { return exchange_->peak_buffered(); }
  // Drops the transfer at once, from any thread: a read pending, or a later
  // one, ends with Cancelled.
  void cancel() { exchange_->cancel(); }
  // The same, for its silence, and its connection closes (see above).
  void abandon_connection(std::chrono::steady_clock::duration silent_for) {
    exchange_->abandon_connection(silent_for);
  }

 private:
  std::shared_ptr<HttpExchange> exchange_;
};

struct HttpResponse {
  HttpResponseHead head;
  HttpBody body;
  // How the request went, as its head arrived.
  ExchangeProgress progress{};
};

// A request ready to go; the first `response` await sends it, and it may be
// awaited once. Dropping it unawaited sends nothing.
class PendingResponse {
 public:
  explicit PendingResponse(std::shared_ptr<HttpExchange> exchange) : exchange_(std::move(exchange)) {}
  asio::awaitable<Result<HttpResponse>> response();
  // Drops the request at once, from any thread: its transfer stops, and a
  // wait for its answer, pending or later, ends with Cancelled.
  void cancel() { exchange_->cancel(); }
  // The same, for its silence, and its connection closes (see above).
  void abandon_connection(std::chrono::steady_clock::duration silent_for) {
    exchange_->abandon_connection(silent_for);
  }
  // How far it has gone (http_transport.h): whether it was ready to send yet.
  ExchangeProgress progress() const { return exchange_->progress(); }

 private:
  std::shared_ptr<HttpExchange> exchange_;
};

class HttpClient {
 public:
  explicit HttpClient(std::optional<std::string> proxy = std::nullopt);
  explicit HttpClient(HttpClientOptions options);
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  // "Spotify/124200290 Win32/0 (brackmoor-024b167)"
  const std::string& user_agent() const { return user_agent_; }

  // One attempt; the status is not examined.
  Result<PendingResponse> request(HttpRequest request);
  // The session layer's request: 429 waits, 2xx only, the whole body.
  asio::awaitable<Result<std::string>> request_body(HttpRequest request);

  // The wait a 429 answer asks for, at the current wall-clock time.
  static std::optional<std::chrono::milliseconds> rate_limit_delay(const HttpHeaders& headers);

  // The session is ending: running and later 429 waits end with Cancelled.
  void close();

 private:
  Result<HttpTransport*> transport();

  HttpClientOptions options_;
  std::string user_agent_;
  DomainRateLimiter limiter_;
  RetryWaits retry_waits_;

  std::once_flag transport_once_;  // the transport is built once, then read without locking
  std::unique_ptr<HttpTransport> transport_;
  std::optional<ErrorKind> transport_failure_kind_;
  std::string transport_failure_text_;
};

}  // namespace qs
