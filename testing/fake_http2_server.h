// A scripted HTTP/2 server on 127.0.0.1 for tests, over TLS (ALPN "h2" only).
//
// It answers like FakeHttpServer, from the same scripted responses: a queue,
// then an optional handler, else 404; every request is recorded (method and
// target from ":method" and ":path", the header fields but the
// pseudo-headers, the body; version "HTTP/2"), and the requests of each path
// in flight are counted, from the end of their request to the last DATA
// frame of their answer. Each request is a stream; the session's other
// streams go on while one is held, slowed or stalled.
//
// What a scripted response means on HTTP/2:
//   status, headers   one HEADERS frame; names are sent in lower case, and the
//                     reason phrase is dropped (HTTP/2 has none). Headers that
//                     only HTTP/1.1 knows (Connection and the like) must not be
//                     scripted: the client refuses the stream for them.
//   announced_length  the content-length sent; one that the DATA frames do not
//                     match is a stream error for the client.
//   close             GOAWAY(NO_ERROR) with the head, as "Connection: close" is
//                     sent: the client sends no more requests on the session,
//                     whose answers under way finish; then it closes.
//   close_unanswered  RST_STREAM of the request's stream, or GOAWAY and the
//                     connection closed (`set_abort`), with the error code
//                     given there.
//   cut_after         RST_STREAM, with that error code, after that many DATA
//                     bytes; at or past the body's end the body just ends.
//   silent_after      no DATA after that many bytes and no end of the stream;
//                     the session's other streams are served meanwhile.
//   hold_unanswered   no HEADERS at all, the stream left open until the
//                     client resets it.
//   hold, head_delay, piece_delay, trickle: as on HTTP/1.1, per stream. A hold
//                     that the test never opens is a stream that never gets
//                     its HEADERS.
// `end_new_sessions` makes the server refuse whole sessions for a while, as a
// server that restarts does. A GOAWAY that ends a session names the last
// stream whose answer had begun (0 when none had): libcurl fails the streams
// after it with CURLE_HTTP2, those before it that are unfinished with
// CURLE_PARTIAL_FILE; a reset stream fails with CURLE_HTTP2_STREAM.
//
// Threading: the server runs on a thread of its own; every public member may be
// called from any thread. The server's thread alone touches its sessions.
#pragma once

#include <asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake_http_server.h"

namespace quorvane::testing {

struct TestCertificates;

// The error codes of RST_STREAM and GOAWAY frames.
enum class Http2Error : std::uint32_t {
  kNoError = 0x0,
  kProtocolError = 0x1,
  kInternalError = 0x2,
  kRefusedStream = 0x7,
  kCancel = 0x8,
  kEnhanceYourCalm = 0xb,
};

class FakeHttp2Server {
 public:
  using Handler = FakeHttpServer::Handler;

  // What `close_unanswered` ends: the request's stream alone, or its session.
  enum class AbortScope { kStream, kSession };

  // The certificates must outlive the constructor call only.
  explicit FakeHttp2Server(const TestCertificates& certificates);
  FakeHttp2Server(const FakeHttp2Server&) = delete;
  FakeHttp2Server& operator=(const FakeHttp2Server&) = delete;
  ~FakeHttp2Server();

  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:<port><target>".
  std::string url(std::string_view target = "/") const;
  // The same with the host name "localhost" (for certificate name checks).
  std::string localhost_url(std::string_view target = "/") const;

  void enqueue(ScriptedResponse response);
  void set_handler(Handler handler);

  // How scripted failures end (by default, a reset stream with
  // kInternalError): `close_unanswered` resets its stream or ends its whole
  // session (GOAWAY, then the connection closes), with `error`; a body cut by
  // `cut_after` is reset with `error`.
  void set_abort(AbortScope scope, Http2Error error = Http2Error::kInternalError);

  // Every session that opens from now on is ended with GOAWAY(`error`) as soon
  // as its first request has arrived (the request is recorded, not answered,
  // and the GOAWAY names no stream), and its connection closed, until `length`
  // has passed since the first of them; later sessions are served.
  void end_new_sessions(std::chrono::milliseconds length, Http2Error error = Http2Error::kInternalError);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // TLS connections accepted, whether or not their handshake succeeded.
  std::size_t connection_count() const;
  // The most requests for `path` (the target without its query) that were
  // being answered at once.
  std::size_t peak_in_flight(std::string_view path) const;
  // The requests for `path` being answered now.
  std::size_t in_flight(std::string_view path) const;

  struct Shared;  // the state shared with the server's thread (fake_http2_server.cc)

 private:
  std::shared_ptr<Shared> shared_;
  asio::io_context io_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace quorvane::testing
