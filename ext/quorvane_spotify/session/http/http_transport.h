// The HTTP transport under HttpClient: libcurl's multi interface driven by one
// worker thread. It pools connections per host (idle ones close after 90 s),
// offers "h2" then "http/1.1" by ALPN and multiplexes HTTP/2 streams; a
// request marked `fresh_connection` opens one of its own, which then joins
// the pool. An exchange dropped with `abandon_connection` for its silence
// takes its connection out of the pool when the connection itself has fallen
// as silent since that exchange went out, so that no later request waits on
// a path that may be dead; a connection that still brings another
// exchange's bytes stays (HTTP/2 carries a host's requests on one
// connection).
//
// An exchange is prepared first and reaches the worker only when started;
// commands reach the worker through a locked queue and curl_multi_wakeup.
// Every exchange hands its response head and body pieces to whoever awaits
// them; the waiting coroutine is resumed on its own executor (asio::post), never
// on the worker thread. A streamed body is held in a bounded buffer: when it is
// full the transfer is paused (CURL_WRITEFUNC_PAUSE) until the reader drains
// it; pause and resume happen on the worker thread only.
//
// The worker knows each connection by its socket and its two ends (local and
// remote address and port; Linux gives connections to different hosts the
// same local port), and when it last brought a head or body byte. It follows
// each transfer to the connection libcurl has it on now, which changes when
// libcurl sends a request again on a new connection.
//
// Locks: HttpTransport::Core::mutex guards the command queue and the stop flag;
// each exchange's mutex guards its head, buffer and completion (order in
// base/lock_order.h).
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "session/http/http_message.h"

namespace qs {

// The transport's speed floor: a transfer that brings less than a byte a
// second over this long (no head, no body byte) fails as timed out. No wait
// of a caller for a head or a body piece lasts longer: it is the ceiling of
// every silence limit (the download's learnt ones too, link_times.h).
inline constexpr std::chrono::seconds kLongestTransferSilence{10};

// A socket as the system names it (libcurl's curl_socket_t).
#ifdef _WIN32
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif

struct HttpTransportSettings {
  // Plain-HTTP proxy "http://host:port" for every request (CONNECT for https);
  // empty: connect directly. Proxy variables of the environment are never used.
  std::string proxy;
  // Trust anchors; both empty: the system's roots.
  std::string ca_file;
  std::string ca_dir;
  // "host:port:address" entries that bypass name resolution (CURLOPT_RESOLVE).
  std::vector<std::string> resolve;
  // Bytes a streamed body may hold before its transfer pauses.
  std::size_t body_buffer_limit = 1 << 20;
  // As in HttpClientOptions.
  std::chrono::seconds connect_timeout{10};
  long low_speed_bytes_per_second = 1;
  std::chrono::seconds low_speed_time{kLongestTransferSilence};
  // Called on the worker thread with each socket the transport opens for a
  // connection, before it connects: the caller may set options on it or bind
  // it. Empty: each socket stays as the system makes it.
  std::function<void(NativeSocket socket)> on_socket_opened;
};

class HttpExchange;

// How far one exchange has gone: when its caller let it go, when it was ready
// to send its request (its connection, made for it or found ready, was up and
// the request was about to be written), and when its response head came. The
// time between the first two is the connection's set-up (or a wait for one);
// from the second on, the server may have the request.
struct ExchangeProgress {
  std::chrono::steady_clock::time_point started{};
  std::optional<std::chrono::steady_clock::time_point> ready_to_send;
  std::optional<std::chrono::steady_clock::time_point> head_at;
  bool new_connection = false;
};

class HttpTransport {
 public:
  // Starts the worker thread. Fails when libcurl cannot make its handles.
  static Result<std::unique_ptr<HttpTransport>> create(HttpTransportSettings settings);
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;
  // Stops the worker; exchanges still running end with Cancelled.
  ~HttpTransport();

  // Prepares one exchange; nothing is sent before HttpExchange::start. The
  // request must be valid (HttpClient checks it).
  Result<std::shared_ptr<HttpExchange>> prepare(const HttpRequest& request);

  struct Core;

 private:
  explicit HttpTransport(std::shared_ptr<Core> core);
  void run();

  std::shared_ptr<Core> core_;
  std::thread worker_;
};

// One request, shared by the worker and the reader.
//
// Waits honour cancellation: an asio cancellation of `head` or `read` (a `||`
// time limit that won, a bound cancellation slot) or a call of `cancel` from any
// thread ends the exchange: the transfer stops and every wait, pending or
// later, completes with Cancelled.
class HttpExchange {
 public:
  // Dropping an exchange cancels it.
  ~HttpExchange();

  // Hands the exchange to the worker, once; later calls do nothing. Failures
  // (the transport stopped) show in `head`.
  void start();
  // Resolves once the final response head has arrived, or the transfer failed.
  asio::awaitable<Result<HttpResponseHead>> head();
  // The next piece of the body; an empty piece once the body has ended.
  asio::awaitable<Result<std::string>> read();
  // Appends the next piece to `block` instead, so the exchange keeps its
  // buffer's memory for the pieces to come; the bytes appended, 0 once the
  // body has ended.
  asio::awaitable<Result<std::size_t>> read_into(std::string& block);
  // Stops the transfer (the worker removes it); waits end with Cancelled.
  void cancel();
  // The same, for the exchange's silence: its caller heard nothing from it for
  // `silent_for`. Its connection closes too, instead of going back to the
  // pool, as its path may be dead; but an HTTP/2 connection that carries
  // other exchanges stays when it has news within `silent_for`, and since
  // this exchange's request went out (bytes it brought to any exchange,
  // bytes waiting unread, or another exchange held paused by its reader):
  // only this exchange stops, and the others go on.
  // Over HTTP/1.1 a connection carries one exchange, and closes. A zero
  // limit closes the connection whatever it carries. Nothing closes when the
  // exchange has no connection yet.
  void abandon_connection(std::chrono::steady_clock::duration silent_for);
  ExchangeProgress progress() const;

  // The most body bytes held at once so far (diagnostics and tests).
  std::size_t peak_buffered() const;

  struct State;

 private:
  friend class HttpTransport;
  HttpExchange() = default;
  std::shared_ptr<State> state_;
};

}  // namespace qs
