/*
 * Runs a TLS HTTP/2 server on a loopback port, on its own thread driving an asio io_context. Each
 * accepted connection becomes a Session in which coroutines feed nghttp2: one reads, one writes,
 * and one per finished request answers from ScriptedAnswers, which also records requests and
 * counts connections. The test thread changes aborts and session refusals in Shared under its
 * mutex, and sessions read them as they go. All other session state lives only on the server
 * thread. Coroutines wait on Changes and wake on any notify, so each one rechecks its own
 * condition after waking.
 */
#include "fake_http2_server.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>

#include <array>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "common/mutex.h"
#include "scripted_answers.h"
#include "test_certificates.h"

namespace quorvane::testing {

// Owned jointly by the server and every session through shared pointers, so it lives as long as
// any of them.
struct FakeHttp2Server::Shared {
  ScriptedAnswers answers;
  asio::ssl::context ssl{asio::ssl::context::tls_server};  // set up before the thread starts

  struct Abort {
    // By default an unanswered close resets just its stream, with an internal error.
    AbortScope scope = AbortScope::kStream;
    Http2Error error = Http2Error::kInternalError;
  };
  // The refusal window starts at the first session opened after it is set, not when it is set.
  struct SessionRefusal {
    std::chrono::milliseconds length;
    Http2Error error;
    std::optional<std::chrono::steady_clock::time_point> began;
  };

  mutable Mutex mutex;
  Abort abort QUORVANE_GUARDED_BY(mutex);
  std::optional<SessionRefusal> refusal QUORVANE_GUARDED_BY(mutex);

  Abort current_abort() const {
    MutexLock lock(mutex);
    return abort;
  }

  // The GOAWAY error that ends a session opening `at`, if it is refused.
  std::optional<Http2Error> refusal_at(std::chrono::steady_clock::time_point at) {
    // Example: with a 500 ms window and a first session at T, sessions opening before T+500 get
    // the error. The first one at or after T+500 clears the refusal and is served, as is every
    // later one.
    MutexLock lock(mutex);
    if (!refusal) return std::nullopt;
    if (!refusal->began) refusal->began = at;
    if (at - *refusal->began < refusal->length) return refusal->error;
    refusal.reset();  // over: sessions are served from now on
    return std::nullopt;
  }
};

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using TlsStream = asio::ssl::stream<tcp::socket>;
// Errors come back as tuple values instead of exceptions, so each await checks its own error.
constexpr auto kUseTuple = asio::experimental::as_tuple(asio::use_awaitable);

// A client that has not finished its TLS handshake within this time has its connection closed.
constexpr std::chrono::seconds kHandshakeLimit{10};
// A session that has sent its last frame (GOAWAY) lets its client close first,
// as closing at once with the client's bytes unread could reset the
// connection before the client has read the GOAWAY.
constexpr std::chrono::seconds kLingerLimit{2};

// The enum's value is sent as the HTTP/2 error code.
std::uint32_t code_of(Http2Error error) { return static_cast<std::uint32_t>(error); }

// Chooses "h2" from the client's ALPN offer, or fails the handshake.
int select_h2(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* offer,
              unsigned int offer_length, void*) {
  // The offer is a list of length-prefixed names; the loop stops at a length that would run past
  // the end. An offer of h2 then http/1.1 starts with the bytes 2, 'h', '2', so the first entry
  // matches.
  for (unsigned int at = 0; at < offer_length && at + 1 + offer[at] <= offer_length; at += 1 + offer[at]) {
    if (offer[at] == 2 && std::memcmp(offer + at + 1, "h2", 2) == 0) {
      *out = offer + at + 1;
      *out_length = 2;
      return SSL_TLSEXT_ERR_OK;
    }
  }
  // An offer without h2 fails the handshake, so clients that offer only HTTP/1.1 cannot connect.
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

// Wakes the coroutines of a session that wait for any change of it. Only the
// server's thread uses it.
class Changes {
 public:
  // Until the next `notify`, or `limit`.
  asio::awaitable<void> next(Clock::duration limit = Clock::duration::max()) {
    // The list keeps only weak pointers, so a finished wait does not keep its timer alive. A wait
    // ends on a cancel or an expiry alike, and neither is treated as an error.
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
    if (limit == Clock::duration::max()) {
      timer->expires_at(Clock::time_point::max());
    } else {
      timer->expires_after(limit);
    }
    // Every waiter is registered before it suspends, so a notify issued after this point wakes it.
    waiting_.push_back(timer);
    co_await timer->async_wait(kUseTuple);
  }

  void notify() {
    // The list is taken before waking, so a timer registered during the wake-up waits for the next
    // notify.
    for (const std::weak_ptr<asio::steady_timer>& waiting : std::exchange(waiting_, {}))
      if (auto timer = waiting.lock()) timer->cancel();
  }

 private:
  std::vector<std::weak_ptr<asio::steady_timer>> waiting_;
};

// One HTTP/2 connection: a reader feeds the client's bytes to nghttp2, a writer
// sends what nghttp2 has to say, and each complete request gets a coroutine
// that answers it on its stream. All of them run on the server's thread and
// share the session through shared pointers; the last one out frees it.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // nghttp2 callbacks receive this object as their user data, so the Session must not move while
  // the nghttp2 session exists.
  Session(std::shared_ptr<FakeHttp2Server::Shared> shared, tcp::socket socket)
      : shared_(std::move(shared)), stream_(std::move(socket), shared_->ssl) {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) throw std::bad_alloc();
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, on_frame_send);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
    const int created = nghttp2_session_server_new(&h2_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    if (created != 0) throw std::bad_alloc();
  }
  ~Session() { nghttp2_session_del(h2_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Serves the connection until it closes.
  static asio::awaitable<void> serve(std::shared_ptr<Session> self) {
    // Order per connection: handshake, a refusal decision fixed once for the whole session, a
    // SETTINGS of at most 100 concurrent streams, a separate reader, then the writer in this
    // coroutine, and end once it returns.
    if (!co_await self->handshake()) co_return;
    self->refusal_ = self->shared_->refusal_at(Clock::now());
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
    if (nghttp2_submit_settings(self->h2_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) != 0) co_return;
    asio::co_spawn(self->stream_.get_executor(), read_loop(self), asio::detached);
    co_await self->write_loop();
    self->end();
  }

 private:
  // Shared between streams_ and the answer coroutine; `offered` minus `sent` is what the writer
  // still owes the client.
  struct Stream {
    std::int32_t id = 0;
    RecordedRequest request;
    bool complete = false;      // the request has ended
    std::string pending;        // body bytes handed over, not yet framed
    bool end = false;           // the body ends once `pending` is framed
    bool deferred = false;      // nghttp2 waits for `resume_data`
    std::uint64_t offered = 0;  // body bytes handed over
    std::uint64_t sent = 0;     // body bytes framed
    bool closed = false;
  };

  asio::awaitable<bool> handshake() {
    asio::steady_timer limit(stream_.get_executor(), kHandshakeLimit);
    // The timer holds only a weak pointer, so a session gone before the limit is left alone. A
    // cancelled timer arrives with an error and ends nothing.
    limit.async_wait([weak = weak_from_this()](const asio::error_code& error) {
      if (auto self = weak.lock(); self && !error) self->end();
    });
    auto [error] = co_await stream_.async_handshake(asio::ssl::stream_base::server, kUseTuple);
    limit.cancel();
    // ended_ is checked because the limit may have closed the socket as the handshake finished.
    co_return !error && !ended_;
  }

  static asio::awaitable<void> read_loop(std::shared_ptr<Session> self) {
    std::array<std::uint8_t, 16 * 1024> buffer;
    while (!self->ended_) {
      auto [error, count] = co_await self->stream_.async_read_some(asio::buffer(buffer), kUseTuple);
      if (error || self->ended_) break;
      // A negative result is a protocol error: reading stops and the session ends.
      if (nghttp2_session_mem_recv(self->h2_, buffer.data(), count) < 0) break;
      // Finished requests are answered after nghttp2 returns, not inside its callbacks. The notify
      // then wakes the writer, as received frames may need replies such as SETTINGS
      // acknowledgements.
      self->start_answers();
      self->changes_.notify();
    }
    self->end();
  }

  asio::awaitable<void> write_loop() {
    std::string out;
    while (!ended_) {
      out.clear();
      // Everything nghttp2 has queued is gathered into one write.
      for (;;) {
        const std::uint8_t* data = nullptr;
        const ssize_t size = nghttp2_session_mem_send(h2_, &data);
        if (size < 0) co_return;
        if (size == 0) break;
        out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
      }
      if (!out.empty()) {
        auto [error, count] = co_await asio::async_write(stream_, asio::buffer(out), kUseTuple);
        if (error) co_return;
        // Sending may queue more frames through callbacks, so the loop asks again before sleeping.
        continue;
      }
      // Neither side has more to say, as after a GOAWAY. The session lingers until the client
      // closes, which ends the read loop and wakes this wait, or until the limit passes.
      if (!nghttp2_session_want_read(h2_) && !nghttp2_session_want_write(h2_)) {
        const Clock::time_point until = Clock::now() + kLingerLimit;
        while (!ended_ && Clock::now() < until) co_await changes_.next(until - Clock::now());
        co_return;
      }
      // Sleeps until any change: bytes read, body handed over, a stream closed, or the end.
      co_await changes_.next();
    }
  }

  // Closes the connection; every coroutine of the session then leaves.
  void end() {
    // Safe to call more than once. Closing the socket makes pending reads and writes fail, and the
    // notify wakes waiters to see ended_.
    if (ended_) return;
    ended_ = true;
    asio::error_code ignored;
    stream_.lowest_layer().close(ignored);
    changes_.notify();
  }

  // Answers the requests that have ended, or ends a refused session.
  void start_answers() {
    for (const std::shared_ptr<Stream>& stream : std::exchange(complete_, {})) {
      if (refusal_) {
        shared_->answers.record(stream->request);
        // Last stream id 0 tells the client that no request on the session was processed, though
        // each is still recorded.
        nghttp2_session_terminate_session2(h2_, 0, code_of(*refusal_));  // nothing answered
        continue;
      }
      // Each request gets its own coroutine, so a held or delayed answer does not hold back the
      // others.
      asio::co_spawn(stream_.get_executor(), answer(shared_from_this(), stream), asio::detached);
    }
  }

  static asio::awaitable<void> answer(std::shared_ptr<Session> self, std::shared_ptr<Stream> stream) {
    ScriptedAnswers& answers = self->shared_->answers;
    answers.record(stream->request);
    std::optional<ScriptedAnswers::InFlight> in_flight;
    // Kept in an optional so the count can be dropped before the last frame goes rather than only
    // when the coroutine ends.
    in_flight.emplace(answers, stream->request.target);
    const ScriptedResponse response = answers.answer(stream->request);
    if (response.hold) co_await response.hold->wait();
    if (response.head_delay.count() > 0) {
      asio::steady_timer timer(co_await asio::this_coro::executor, response.head_delay);
      co_await timer.async_wait(kUseTuple);
    }
    // The client may have reset the stream, or the session may have ended, during the hold or the
    // delay.
    if (self->ended_ || stream->closed) co_return;
    if (response.hold_unanswered) {
      // No HEADERS at all; the stream stays open until the client resets it.
      co_await self->until_closed(*stream);
      co_return;
    }
    // Read when the answer reaches this point, so a set_abort call also affects answers already
    // waiting.
    const FakeHttp2Server::Shared::Abort abort = self->shared_->current_abort();
    if (response.close_unanswered) {
      if (abort.scope == FakeHttp2Server::AbortScope::kSession) {
        // A session-wide abort sends a GOAWAY naming the last stream whose answer began.
        nghttp2_session_terminate_session2(self->h2_, self->last_answered_, code_of(abort.error));
      } else {
        nghttp2_submit_rst_stream(self->h2_, NGHTTP2_FLAG_NONE, stream->id, code_of(abort.error));
      }
      self->changes_.notify();
      co_return;
    }
    if (response.close) {
      // With the head, as HTTP/1.1 says "Connection: close": the client sends
      // no more requests on the session, whose streams under way finish.
      nghttp2_submit_goaway(self->h2_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(self->h2_),
                            NGHTTP2_NO_ERROR, nullptr, 0);
    }
    // HEAD gets headers without a data provider and waits for the stream to close.
    const bool head_only = stream->request.method == "HEAD";
    if (!self->submit_head(*stream, response, head_only)) co_return;
    if (head_only) {
      co_await self->until_closed(*stream);
    } else {
      // Each piece waits until it is framed before the next is handed over, so the body goes out
      // no faster than the client takes it.
      const bool sent = co_await send_body(response, response.sent_body_size(), [&](std::string_view piece) {
        return self->send_data(*stream, piece, false);
      });
      if (!sent) co_return;
      if (response.silent_after) {
        co_await self->until_closed(*stream);
      } else if (response.cut_after && *response.cut_after < response.body_size()) {
        nghttp2_submit_rst_stream(self->h2_, NGHTTP2_FLAG_NONE, stream->id, code_of(abort.error));
        self->changes_.notify();
        co_return;
      } else {
        // The answer is over once its last frame goes: the client may ask
        // again the moment it comes, before this coroutine resumes.
        in_flight.reset();
        // An empty piece carrying the end flag; the wait lasts until the stream has closed.
        co_await self->send_data(*stream, {}, true);
      }
    }
  }

  bool submit_head(Stream& stream, const ScriptedResponse& response, bool head_only) {
    std::vector<std::pair<std::string, std::string>> fields;
    fields.emplace_back(":status", std::to_string(response.status));
    for (const auto& [name, value] : response.headers) {
      std::string lower = name;
      // HTTP/2 requires lowercase field names, so Content-Type is sent as content-type.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      fields.emplace_back(std::move(lower), value);
    }
    // The announced length may differ from the bytes actually sent, which lets a test announce a
    // body longer or shorter than the data.
    fields.emplace_back("content-length", std::to_string(response.announced_length.value_or(response.body_size())));
    std::vector<nghttp2_nv> nv;
    for (auto& [name, value] : fields) {
      // The name/value entries point into `fields`, which lives through the submit call.
      nv.push_back({reinterpret_cast<std::uint8_t*>(name.data()), reinterpret_cast<std::uint8_t*>(value.data()),
                    name.size(), value.size(), NGHTTP2_NV_FLAG_NONE});
    }
    nghttp2_data_provider body{};
    // nghttp2 reaches the Stream only through this raw pointer; the answer coroutine's shared
    // pointer keeps the Stream alive.
    body.source.ptr = &stream;
    body.read_callback = read_body;
    const int submitted = nghttp2_submit_response(h2_, stream.id, nv.data(), nv.size(), head_only ? nullptr : &body);
    // From here a session-wide GOAWAY counts this stream as answered.
    last_answered_ = std::max(last_answered_, stream.id);
    changes_.notify();
    return submitted == 0;
  }

  // Hands `bytes` to the stream and waits until they are framed, or for an
  // end of the body until the stream has closed. False once the stream or the
  // session has gone.
  asio::awaitable<bool> send_data(Stream& stream, std::string_view bytes, bool end) {
    if (stream.closed || ended_) co_return false;
    // Example: handing over 10 bytes raises offered to 10, and the wait lasts until on_frame_send
    // has counted 10 bytes sent.
    stream.pending.append(bytes);
    stream.offered += bytes.size();
    stream.end = end;
    if (stream.deferred) {
      // read_body deferred the stream when it found nothing pending; without this resume nghttp2
      // would never ask for the stream's data again.
      stream.deferred = false;
      nghttp2_session_resume_data(h2_, stream.id);
    }
    changes_.notify();
    while (!stream.closed && !ended_ && (end || stream.sent < stream.offered)) co_await changes_.next();
    // A body piece succeeds while the stream and session are still up, and the end succeeds only
    // once the stream has closed.
    co_return end ? stream.closed : !stream.closed && !ended_;
  }

  asio::awaitable<void> until_closed(const Stream& stream) {
    while (!stream.closed && !ended_) co_await changes_.next();
  }

  Stream* find(std::int32_t id) {
    auto found = streams_.find(id);
    return found == streams_.end() ? nullptr : found->second.get();
  }

  static Session& of(void* user_data) { return *static_cast<Session*>(user_data); }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    // Only request HEADERS open a stream; trailers and other header blocks are skipped here.
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto stream = std::make_shared<Stream>();
    stream->id = frame->hd.stream_id;
    stream->request.version = "HTTP/2";
    stream->request.received_at = Clock::now();
    of(user_data).streams_[stream->id] = std::move(stream);
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name_bytes,
                       std::size_t name_length, const std::uint8_t* value_bytes, std::size_t value_length,
                       std::uint8_t, void* user_data) {
    Stream* stream = of(user_data).find(frame->hd.stream_id);
    // Headers of a finished request are ignored. Pseudo-headers other than :method and :path, such
    // as :authority, are dropped.
    if (stream == nullptr || stream->complete) return 0;
    const std::string_view name(reinterpret_cast<const char*>(name_bytes), name_length);
    const std::string_view value(reinterpret_cast<const char*>(value_bytes), value_length);
    if (name == ":method") {
      stream->request.method = value;
    } else if (name == ":path") {
      stream->request.target = value;
    } else if (!name.starts_with(':')) {
      stream->request.headers.emplace_back(name, value);
    }
    return 0;
  }

  static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                           std::size_t length, void* user_data) {
    // Body bytes are kept only until the request ends.
    if (Stream* stream = of(user_data).find(stream_id); stream != nullptr && !stream->complete)
      stream->request.body.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    // END_STREAM on HEADERS (a request with no body) or on DATA ends the request. It is queued for
    // start_answers, which runs after nghttp2 returns.
    const bool ends_request = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                              (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (!ends_request) return 0;
    Session& session = of(user_data);
    auto found = session.streams_.find(frame->hd.stream_id);
    if (found == session.streams_.end() || found->second->complete) return 0;
    found->second->complete = true;
    session.complete_.push_back(found->second);
    return 0;
  }

  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type != NGHTTP2_DATA) return 0;
    Session& session = of(user_data);
    if (Stream* stream = session.find(frame->hd.stream_id)) {
      // Only payload bytes count: a DATA frame 100 bytes long with 9 bytes of padding adds 91.
      stream->sent += frame->hd.length - frame->data.padlen;
      session.changes_.notify();
    }
    return 0;
  }

  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user_data) {
    Session& session = of(user_data);
    auto found = session.streams_.find(stream_id);
    if (found == session.streams_.end()) return 0;
    // The closed flag reaches coroutines that still hold the Stream after it leaves the map.
    found->second->closed = true;
    session.streams_.erase(found);
    session.changes_.notify();
    return 0;
  }

  static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                           std::uint32_t* flags, nghttp2_data_source* source, void*) {
    Stream& stream = *static_cast<Stream*>(source->ptr);
    // With nothing pending and the body not ended, nghttp2 is told to wait until send_data resumes
    // the stream.
    if (stream.pending.empty() && !stream.end) {
      stream.deferred = true;
      return NGHTTP2_ERR_DEFERRED;
    }
    // Example: with 20000 bytes pending, the end set and room for 16384, the first frame takes
    // 16384. The next takes 3616 and carries EOF.
    const std::size_t count = std::min(length, stream.pending.size());
    std::memcpy(buffer, stream.pending.data(), count);
    stream.pending.erase(0, count);
    if (stream.pending.empty() && stream.end) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(count);
  }

  std::shared_ptr<FakeHttp2Server::Shared> shared_;
  TlsStream stream_;
  std::optional<Http2Error> refusal_;  // the session is ended at its first request
  // The streams nghttp2 has open; a stream leaves when it closes, and its
  // answer holds it until done.
  std::map<std::int32_t, std::shared_ptr<Stream>> streams_;
  std::vector<std::shared_ptr<Stream>> complete_;  // requests ended, not yet answered
  Changes changes_;
  // The last stream whose answer has begun: a GOAWAY that ends the session
  // names it, so that the client knows the later ones were never answered.
  std::int32_t last_answered_ = 0;
  bool ended_ = false;  // the connection is closed
  // Created in the constructor and freed in the destructor.
  nghttp2_session* h2_ = nullptr;
};

asio::awaitable<void> accept_sessions(std::shared_ptr<FakeHttp2Server::Shared> shared, tcp::acceptor& acceptor) {
  for (;;) {
    tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    socket.set_option(tcp::no_delay(true));
    // Counted as soon as a connection is accepted, so connections whose handshake fails are
    // counted too.
    shared->answers.count_connection();
    asio::co_spawn(acceptor.get_executor(), Session::serve(std::make_shared<Session>(shared, std::move(socket))),
                   asio::detached);
  }
}

}  // namespace

FakeHttp2Server::FakeHttp2Server(const TestCertificates& certificates) : shared_(std::make_shared<Shared>()) {
  shared_->ssl.use_certificate_chain(asio::buffer(certificates.cert_pem));
  shared_->ssl.use_private_key(asio::buffer(certificates.key_pem), asio::ssl::context::pem);
  // Clients must speak TLS 1.2 or later and pick h2 through ALPN.
  SSL_CTX_set_min_proto_version(shared_->ssl.native_handle(), TLS1_2_VERSION);
  SSL_CTX_set_alpn_select_cb(shared_->ssl.native_handle(), select_h2, nullptr);
  // Port 0 lets the system choose a free port. It is read here, before the thread starts, so url()
  // works at once.
  auto acceptor = std::make_shared<tcp::acceptor>(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  port_ = acceptor->local_endpoint().port();
  asio::co_spawn(
      io_,
      [shared = shared_, acceptor]() -> asio::awaitable<void> {
        // An accept error ends the loop with an exception that is swallowed here, after which no
        // new connections are accepted.
        try {
          co_await accept_sessions(shared, *acceptor);
        } catch (const std::exception&) {
        }
      },
      asio::detached);
  // Every session coroutine and nghttp2 call runs on this one thread.
  thread_ = std::thread([this] { io_.run(); });
}

FakeHttp2Server::~FakeHttp2Server() {
  // stop makes run return even with accepts and sessions still pending, so the join does not hang.
  io_.stop();
  thread_.join();
}

std::string FakeHttp2Server::url(std::string_view target) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

std::string FakeHttp2Server::localhost_url(std::string_view target) const {
  return "https://localhost:" + std::to_string(port_) + std::string(target);
}

void FakeHttp2Server::enqueue(ScriptedResponse response) { shared_->answers.enqueue(std::move(response)); }

void FakeHttp2Server::set_handler(Handler handler) { shared_->answers.set_handler(std::move(handler)); }

void FakeHttp2Server::set_abort(AbortScope scope, Http2Error error) {
  MutexLock lock(shared_->mutex);
  // Applies to answers that reach their abort point after this call.
  shared_->abort = Shared::Abort{scope, error};
}

void FakeHttp2Server::end_new_sessions(std::chrono::milliseconds length, Http2Error error) {
  MutexLock lock(shared_->mutex);
  // Replaces any earlier refusal; the window starts at the next session that opens.
  shared_->refusal = Shared::SessionRefusal{length, error, std::nullopt};
}

std::vector<RecordedRequest> FakeHttp2Server::requests() const { return shared_->answers.requests(); }

std::size_t FakeHttp2Server::request_count() const { return shared_->answers.request_count(); }

std::size_t FakeHttp2Server::connection_count() const { return shared_->answers.connection_count(); }

std::size_t FakeHttp2Server::peak_in_flight(std::string_view path) const {
  return shared_->answers.peak_in_flight(path);
}

std::size_t FakeHttp2Server::in_flight(std::string_view path) const { return shared_->answers.in_flight(path); }

}  // namespace quorvane::testing
