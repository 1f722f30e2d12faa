/*
 * Runs a scripted HTTP/1.1 test server on one background thread. The constructor binds a loopback
 * acceptor on a port the system picks and spawns an accept loop on `io_`. Each accepted socket
 * gets its own detached coroutine: it is dropped while a ConnectionDrop is active, or else served
 * plain or over TLS. serve_connection reads each request, records it through Shared, and answers
 * with either the raw handler or a ScriptedResponse written by send_response and send_body.
 * AnswerGate and LinkPace coordinate across answers: a gate holds answers back until a test opens
 * it, and a link shares one byte budget among bodies.
 */
#include "fake_http_server.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <variant>
#include <strings.h>

#include "scripted_answers.h"
#include "test_certificates.h"

namespace quorvane::testing {
namespace {

using asio::ip::tcp;

// The lengths are compared first, so strncasecmp never reads past the end of either view.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Only spaces and tabs are stripped, so "  a b\t" becomes "a b".
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only a full run of digits parses: "12" gives 12, while "12x", "", "-1" and values too large
  // for uint64 all give nullopt.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Parses the request line and header lines (without the final empty line).
std::optional<RecordedRequest> parse_head(std::string_view head) {
  RecordedRequest request;
  size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  // The method ends at the first space and the version starts at the last, so "GET /a HTTP/1.1"
  // gives first 3, second 6 and target "/a"; a line with fewer than two spaces is rejected.
  size_t first = line.find(' ');
  size_t second = line.rfind(' ');
  if (first == std::string_view::npos || second == first) return std::nullopt;
  request.method = line.substr(0, first);
  request.target = line.substr(first + 1, second - first - 1);
  request.version = line.substr(second + 1);
  // Each header line starts two bytes past the previous CRLF, and the last one runs to the end of
  // `head`. Empty lines are skipped, a line without a colon rejects the whole request, and header
  // names are kept as received.
  while (line_end != std::string_view::npos) {
    size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    line = head.substr(start, line_end == std::string_view::npos ? std::string_view::npos
                                                                   : line_end - start);
    if (line.empty()) continue;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
  }
  return request;
}

}  // namespace

// The first match in arrival order wins; header_values keeps every duplicate, in order.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) values.push_back(value);
  return values;
}

// Wakers are swapped out under the lock but run after it is released. Once open_ is set, wait()
// returns before registering another waker, so none can be left behind.
void AnswerGate::open() {
  std::vector<std::function<void()>> wake;
  {
    MutexLock lock(mutex_);
    open_ = true;
    wake.swap(wake_);
  }
  for (auto& function : wake) function();
}

bool AnswerGate::is_open() const {
  MutexLock lock(mutex_);
  return open_;
}

// The check of open_ and the registration happen under one lock, so an open() between them cannot
// be missed. The timer never expires on its own and only a waker's cancel ends the wait. as_tuple
// turns that cancel into a normal resume, after which the loop checks open_ again.
asio::awaitable<void> AnswerGate::wait() {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    {
      MutexLock lock(mutex_);
      if (open_) co_return;
      // The cancel runs on the server's one thread, after this wait has begun;
      // a timer whose server has gone is left alone.
      wake_.push_back([weak = std::weak_ptr(timer)] {
        if (auto held = weak.lock()) asio::post(held->get_executor(), [held] { held->cancel(); });
      });
    }
    co_await timer->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }
}

// Byte i is pattern_byte(offset + i), so a piece cut at any offset matches the whole body; offset
// 250 and count 3 give 250, 0, 1.
std::string pattern_bytes(std::uint64_t offset, std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = pattern_byte(offset + i);
  return bytes;
}

std::string response_head(int status, std::string_view reason, const HeaderList& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status);
  if (!reason.empty()) head += " " + std::string(reason);
  head += "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  return head + "\r\n";
}

asio::awaitable<void> RawConnection::pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// A token bucket whose room may go negative as a debt. The first call starts it full at burst_;
// later calls add the elapsed seconds times the rate, capped at burst_, and then take `size`. With
// a rate of 1000 and a burst of 500, reserving 800 leaves -300 and returns now + 0.3 s; reserving
// 100 right after leaves -400 and returns now + 0.4 s, so pieces go out in order.
std::chrono::steady_clock::time_point LinkPace::reserve(std::size_t size) {
  MutexLock lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (!started_) {
    started_ = true;
    room_ = static_cast<double>(burst_);
  } else {
    const double saved = std::chrono::duration<double>(now - updated_).count() * static_cast<double>(bytes_per_second_);
    room_ = std::min(static_cast<double>(burst_), room_ + saved);
  }
  updated_ = now;
  room_ -= static_cast<double>(size);
  if (room_ >= 0) return now;
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(-room_ / static_cast<double>(bytes_per_second_)));
}

asio::awaitable<bool> send_body(const ScriptedResponse& response, std::uint64_t count, BodyWriter write) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::string piece;
  // Each piece is cut at offset `sent`, from the body or from the pattern, and the trickle window
  // is checked again for every piece.
  for (std::uint64_t sent = 0; sent < count;) {
    const auto now = std::chrono::steady_clock::now();
    const bool trickling = response.trickle && now >= response.trickle->from && now < response.trickle->until;
    const std::size_t piece_size = trickling ? response.trickle->piece : response.piece_size;
    // With a piece_size of 16384 and a count of 40000, the pieces are 16384, 16384 and 7232 bytes.
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(piece_size, count - sent));
    if (response.pattern_length) {
      piece = pattern_bytes(sent, size);
    } else {
      piece.assign(response.body, static_cast<std::size_t>(sent), size);
    }
    // During a trickle the link is bypassed and the trickle's spacing alone paces the pieces.
    if (response.link && !trickling) {
      timer.expires_at(response.link->reserve(size));
      co_await timer.async_wait(asio::use_awaitable);
    }
    if (!co_await write(piece)) co_return false;
    // The counter only grows after the write succeeded, so it counts bytes handed to the stream.
    if (response.bytes_written) *response.bytes_written += size;
    sent += size;
    const std::chrono::milliseconds delay =
        trickling ? response.trickle->every : response.link ? std::chrono::milliseconds(0) : response.piece_delay;
    // No delay follows the last piece, and a link means no fixed delay because reserve already
    // paced the piece.
    if (delay.count() > 0 && sent < count) {
      timer.expires_after(delay);
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
  co_return true;
}

struct FakeHttpServer::Shared {
  ScriptedAnswers answers;
  mutable Mutex mutex;
  RawHandler raw_handler QUORVANE_GUARDED_BY(mutex);
  std::optional<ConnectionDrop> drop QUORVANE_GUARDED_BY(mutex);
  std::optional<std::chrono::steady_clock::time_point> drop_began QUORVANE_GUARDED_BY(mutex);
  std::size_t dropped QUORVANE_GUARDED_BY(mutex) = 0;
  std::unique_ptr<asio::ssl::context> ssl;  // set once before the thread starts

  // Counts a connection accepted `at`; the drop it meets, if any.
  std::optional<ConnectionDrop> accept(std::chrono::steady_clock::time_point at) {
    // The connection is counted before the lock is taken, so dropped connections are counted too.
    answers.count_connection();
    MutexLock lock(mutex);
    if (!drop) return std::nullopt;
    // The window starts at the first connection accepted after drop_connections, not at that call.
    // With a length of 500 ms, connections 0 and 300 ms after it are dropped; one at 600 ms clears
    // the drop, and every later one is served.
    if (!drop_began) drop_began = at;
    if (at - *drop_began < drop->length) {
      ++dropped;
      return drop;
    }
    drop.reset();  // over: served from now on
    return std::nullopt;
  }

  // Every request is recorded before an answer is chosen. A raw handler takes precedence over the
  // queue and the handler, and it is returned as a copy so it runs without the lock held.
  std::variant<ScriptedResponse, RawHandler> answer_for(const RecordedRequest& request) {
    answers.record(request);
    {
      MutexLock lock(mutex);
      if (raw_handler) return raw_handler;
    }
    return answers.answer(request);
  }
};

namespace {

// Reads and drops what the peer sends until it closes the connection: each
// read waits for the peer's bytes or its end.
template <typename Stream>
asio::awaitable<void> read_until_closed(Stream& stream) {
  std::array<char, 4096> buffer;
  for (;;) {
    auto [error, count] = co_await stream.async_read_some(asio::buffer(buffer),
                                                           asio::experimental::as_tuple(asio::use_awaitable));
    if (error) co_return;
  }
}

template <typename Stream>
asio::awaitable<void> send_response(Stream& stream, const ScriptedResponse& response,
                                    bool head_only) {
  // The gate and head_delay come first, so close_unanswered and hold_unanswered only take effect
  // after both.
  if (response.hold) co_await response.hold->wait();
  if (response.head_delay.count() > 0) {
    asio::steady_timer timer(co_await asio::this_coro::executor, response.head_delay);
    co_await timer.async_wait(asio::use_awaitable);
  }
  if (response.close_unanswered) co_return;
  if (response.hold_unanswered) {
    co_await read_until_closed(stream);
    co_return;
  }
  HeaderList headers = response.headers;
  // Content-Length follows the scripted headers. It is announced_length, else the full body size,
  // even for HEAD or for a cut or silenced body.
  headers.emplace_back("Content-Length", std::to_string(response.announced_length.value_or(response.body_size())));
  if (response.close) headers.emplace_back("Connection", "close");
  const std::string head = response_head(response.status, response.reason, headers);
  co_await asio::async_write(stream, asio::buffer(head), asio::use_awaitable);
  if (head_only) co_return;
  // Write errors throw out of this lambda, and run_plain or run_tls then ends the connection.
  co_await send_body(response, response.sent_body_size(), [&stream](std::string_view piece) -> asio::awaitable<bool> {
    co_await asio::async_write(stream, asio::buffer(piece), asio::use_awaitable);
    co_return true;
  });
}

// Adapts the stream for raw handlers, reporting write errors as false instead of throwing. It only
// refers to the stream, and lives only while the handler runs.
template <typename Stream>
class StreamConnection final : public RawConnection {
 public:
  explicit StreamConnection(Stream& stream) : stream_(stream) {}
  asio::awaitable<bool> write(std::string_view bytes) override {
    auto [error, count] = co_await asio::async_write(stream_, asio::buffer(bytes),
                                                     asio::experimental::as_tuple(asio::use_awaitable));
    co_return !error;
  }

 private:
  Stream& stream_;
};

template <typename Stream>
asio::awaitable<void> serve_connection(std::shared_ptr<FakeHttpServer::Shared> shared,
                                       Stream& stream) {
  std::string buffer;
  for (;;) {
    // head_end is just past "\r\n\r\n", hence the -4. Bytes read beyond the head, whether body or
    // a pipelined request, stay in `buffer`.
    const std::size_t head_end =
        co_await asio::async_read_until(stream, asio::dynamic_buffer(buffer), "\r\n\r\n",
                                        asio::use_awaitable);
    std::optional<RecordedRequest> request =
        parse_head(std::string_view(buffer).substr(0, head_end - 4));
    buffer.erase(0, head_end);
    if (!request) co_return;
    request->received_at = std::chrono::steady_clock::now();
    std::uint64_t length = 0;
    // A missing or unparseable Content-Length counts as no body.
    if (auto text = request->header("Content-Length")) length = parse_number(*text).value_or(0);
    if (buffer.size() < length) {
      // Reads exactly the bytes still missing; anything beyond the body stays buffered for the
      // next request.
      co_await asio::async_read(stream, asio::dynamic_buffer(buffer),
                                asio::transfer_exactly(length - buffer.size()), asio::use_awaitable);
    }
    request->body = buffer.substr(0, length);
    buffer.erase(0, length);

    // It is destroyed when this iteration ends, on any exit, so it spans the whole answer.
    ScriptedAnswers::InFlight in_flight(shared->answers, request->target);
    auto answer = shared->answer_for(*request);
    if (auto* raw = std::get_if<FakeHttpServer::RawHandler>(&answer)) {
      StreamConnection<Stream> connection(stream);
      co_await (*raw)(connection, *request);
      co_return;
    }
    const ScriptedResponse& response = std::get<ScriptedResponse>(answer);
    // A HEAD request gets the head with its Content-Length but no body.
    co_await send_response(stream, response, request->method == "HEAD");
    if (response.silent_after) {
      co_await read_until_closed(stream);
      co_return;
    }
    // Only a plain, complete answer keeps the connection open for the next request. Returning
    // closes the socket; over TLS, run_tls sends close_notify first.
    if (response.close || response.close_unanswered || response.hold_unanswered || response.cut_after) co_return;
  }
}

asio::awaitable<void> run_plain(std::shared_ptr<FakeHttpServer::Shared> shared, tcp::socket socket) {
  try {
    co_await serve_connection(shared, socket);
  } catch (const std::exception&) {
    // The peer went away or the server is stopping: the connection just ends.
  }
}

// A failed handshake, such as a client rejecting the certificate, also lands in the catch. The
// shutdown only runs after a normal return.
asio::awaitable<void> run_tls(std::shared_ptr<FakeHttpServer::Shared> shared, tcp::socket socket) {
  asio::ssl::stream<tcp::socket> stream(std::move(socket), *shared->ssl);
  try {
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    co_await serve_connection(shared, stream);
    co_await stream.async_shutdown(asio::use_awaitable);
  } catch (const std::exception&) {
  }
}

// How long a dropped connection waits for its client's first bytes, and then
// for the client to close it.
constexpr std::chrono::seconds kDropWait{10};

// The drop waits for the client's first bytes (its request, or over TLS its
// hello): the client has then seen its connect succeed, and meets the drop in
// the exchange, whatever the threads' timing. Closing a socket over bytes it
// has not read resets the connection, so an orderly drop sends its end of
// stream and then reads until the client closes.
asio::awaitable<void> drop_connection(tcp::socket socket, ConnectionDrop drop) {
  using asio::experimental::awaitable_operators::operator||;
  constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);
  asio::steady_timer limit(socket.get_executor(), kDropWait);
  // Whichever finishes first, the client's bytes or the limit, cancels the other. as_tuple keeps
  // both waits from throwing.
  co_await (socket.async_wait(tcp::socket::wait_read, kNoThrow) || limit.async_wait(kNoThrow));
  asio::error_code ignored;
  if (drop.reset) {
    // A zero linger timeout makes close send RST instead of FIN.
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
    co_return;
  }
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  limit.expires_after(kDropWait);
  // The socket closes when this coroutine ends, after the client's close or another kDropWait.
  co_await (read_until_closed(socket) || limit.async_wait(kNoThrow));
}

asio::awaitable<void> accept_loop(std::shared_ptr<FakeHttpServer::Shared> shared, tcp::acceptor& acceptor) {
  for (;;) {
    // An accept error throws out of the loop and ends accepting for good; the constructor's lambda
    // catches it.
    tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    // No delay, so small body pieces go out at once instead of being coalesced.
    socket.set_option(tcp::no_delay(true));
    auto executor = acceptor.get_executor();
    // The drop is decided at accept time, so one connection accepted before drop_connections is
    // still served in full.
    if (const std::optional<ConnectionDrop> drop = shared->accept(std::chrono::steady_clock::now())) {
      asio::co_spawn(executor, drop_connection(std::move(socket), *drop), asio::detached);
    } else if (shared->ssl) {
      asio::co_spawn(executor, run_tls(shared, std::move(socket)), asio::detached);
    } else {
      asio::co_spawn(executor, run_plain(shared, std::move(socket)), asio::detached);
    }
  }
}

}  // namespace

// ssl is set before the thread starts, so coroutines read it without the lock. The certificates
// are only copied into the context here.
FakeHttpServer::FakeHttpServer(const TestCertificates* tls) : shared_(std::make_shared<Shared>()) {
  if (tls != nullptr) {
    tls_ = true;
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    context->use_certificate_chain(asio::buffer(tls->cert_pem));
    context->use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem);
    shared_->ssl = std::move(context);
  }
  // Port 0 lets the system pick a free port, which is read back into port_.
  auto acceptor = std::make_shared<tcp::acceptor>(
      io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  port_ = acceptor->local_endpoint().port();
  asio::co_spawn(
      io_,
      [shared = shared_, acceptor]() -> asio::awaitable<void> {
        try {
          co_await accept_loop(shared, *acceptor);
        } catch (const std::exception&) {
        }
      },
      asio::detached);
  // The thread starts last, after every member it reads is set.
  thread_ = std::thread([this] { io_.run(); });
}

FakeHttpServer::~FakeHttpServer() {
  // stop() makes run() return even while coroutines wait on clients, so join does not wait for
  // them.
  io_.stop();
  thread_.join();
}

std::string FakeHttpServer::url(std::string_view target) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(target);
}

std::string FakeHttpServer::localhost_url(std::string_view target) const {
  return std::string(tls_ ? "https" : "http") + "://localhost:" + std::to_string(port_) +
         std::string(target);
}

void FakeHttpServer::enqueue(ScriptedResponse response) { shared_->answers.enqueue(std::move(response)); }

void FakeHttpServer::set_handler(Handler handler) { shared_->answers.set_handler(std::move(handler)); }

void FakeHttpServer::set_raw_handler(RawHandler handler) {
  MutexLock lock(shared_->mutex);
  shared_->raw_handler = std::move(handler);
}

void FakeHttpServer::drop_connections(ConnectionDrop drop) {
  MutexLock lock(shared_->mutex);
  // Replaces any earlier drop, and clearing drop_began restarts the window at the next accepted
  // connection; the dropped count is never reset.
  shared_->drop = drop;
  shared_->drop_began.reset();
}

std::size_t FakeHttpServer::dropped_connections() const {
  MutexLock lock(shared_->mutex);
  return shared_->dropped;
}

std::vector<RecordedRequest> FakeHttpServer::requests() const { return shared_->answers.requests(); }

std::size_t FakeHttpServer::request_count() const { return shared_->answers.request_count(); }

std::size_t FakeHttpServer::connection_count() const { return shared_->answers.connection_count(); }

std::size_t FakeHttpServer::peak_in_flight(std::string_view path) const {
  return shared_->answers.peak_in_flight(path);
}

std::size_t FakeHttpServer::in_flight(std::string_view path) const { return shared_->answers.in_flight(path); }

ScriptedResponse FakeHttpServer::range_response(std::string_view resource,
                                                const RecordedRequest& request) {
  ScriptedResponse response;
  const std::uint64_t size = resource.size();
  std::optional<std::string> range = request.header("Range");
  if (!range) {
    response.body = resource;
    return response;
  }
  std::optional<std::uint64_t> first, last;
  std::string_view byte_range = *range;
  if (byte_range.substr(0, 6) == "bytes=") {
    byte_range.remove_prefix(6);
    size_t dash = byte_range.find('-');
    if (dash != std::string_view::npos) {
      first = parse_number(byte_range.substr(0, dash));
      // An open end means the last byte. Guarding size == 0 avoids an underflow, and the first >=
      // size check then rejects the range anyway.
      last = byte_range.size() == dash + 1 ? std::optional<std::uint64_t>(size == 0 ? 0 : size - 1)
                                     : parse_number(byte_range.substr(dash + 1));
    }
  }
  if (!first || !last || *first > *last || *first >= size) {
    response.status = 416;
    response.reason = "Range Not Satisfiable";
    response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return response;
  }
  // The clamp comes after the checks, which already guarantee first < size, so the slice stays
  // inside the resource.
  last = std::min(*last, size - 1);
  response.status = 206;
  response.reason = "Partial Content";
  response.headers.emplace_back("Content-Range", "bytes " + std::to_string(*first) + "-" +
                                                     std::to_string(*last) + "/" +
                                                     std::to_string(size));
  response.body = resource.substr(*first, *last - *first + 1);
  return response;
}

}  // namespace quorvane::testing
