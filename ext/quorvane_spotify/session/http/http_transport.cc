#include "session/http/http_transport.h"

#include <curl/curl.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <unistd.h>
#endif

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_state.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <charconv>
#include <functional>
#include <type_traits>
#include <unordered_map>

#include "base/async_wait.h"
#include "common/mutex.h"
#include "session/http/connection_table.h"
#include "session/http/curl_error.h"

namespace qs {
namespace {

static_assert(std::is_same_v<NativeSocket, curl_socket_t>, "the transport hands curl's sockets on as they are");

// Idle connections kept by one client; the pool never closes one for lack of room
// in practice, and idle connections still close after 90 s.
constexpr long kMaxPooledConnections = 1024;
constexpr long kIdleConnectionSeconds = 90;
// libcurl reads and hands over the body in pieces of at most this size.
constexpr long kReceiveBufferBytes = 128 * 1024;
constexpr long kKeepAliveIdleSeconds = 30;      // silence before the first probe
constexpr long kKeepAliveIntervalSeconds = 15;  // between probes

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// curl_global_init is not thread-safe before 7.84; one call for the process, whose
// outcome every transport then reports.
CURLcode curl_global() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

// A coroutine's wait on an exchange, woken from the transport's thread. The
// wait holds the caller's handler and executor (counted as work, so the
// caller's context keeps running for it); the context's shutdown drops both
// uncalled, with its own pending work. Waking posts under the same lock, so a
// context never goes while the transport's thread is posting to it, and a
// wait dropped with its context is woken into nothing.
class ExchangeWait final : public kit_detail::Parked {
 public:
  template <typename Handler>
  explicit ExchangeWait(Handler&& handler)
      : executor_(asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked)),
        handler_(std::forward<Handler>(handler)),
        registry_(kit_detail::ParkedWaits::of(executor_)) {}

  ~ExchangeWait() override { registry_->remove(this); }

  // Kept with its context's other waits; false once that context is shutting down.
  static bool park(const std::shared_ptr<ExchangeWait>& wait) { return wait->registry_->add(wait); }

  // Resumes the waiting coroutine on its own executor, at most once.
  void wake() {
    quorvane::MutexLock lock(mutex_);
    if (!executor_) return;
    asio::post(executor_, std::move(handler_));
    executor_ = nullptr;  // its work ends once the post has it
  }

  void abandon() noexcept override {
    Resume handler;
    asio::any_io_executor executor;
    {
      quorvane::MutexLock lock(mutex_);
      handler = std::move(handler_);
      executor = std::move(executor_);
      executor_ = nullptr;
    }
    // Dropped outside the lock: ending the coroutine may wake this wait again.
  }

 private:
  using Resume = kit_detail::ErasedHandler<>;

  quorvane::Mutex mutex_;  // a leaf but for asio's own locks while posting
  asio::any_io_executor executor_ QUORVANE_GUARDED_BY(mutex_);
  Resume handler_ QUORVANE_GUARDED_BY(mutex_);
  const std::shared_ptr<kit_detail::ParkedWaits> registry_;  // the waits of the executor's context
};

}  // namespace

struct HttpTransport::Core {
  HttpTransportSettings settings;
  CURLM* multi = nullptr;

  enum class CommandKind { kAdd, kResume, kCancel };
  struct Command {
    CommandKind kind;
    std::shared_ptr<HttpExchange::State> state;
  };

  quorvane::Mutex mutex;
  std::vector<Command> commands QUORVANE_GUARDED_BY(mutex);
  bool stopping QUORVANE_GUARDED_BY(mutex) = false;

  // False once the worker is stopping (the command is dropped).
  bool submit(CommandKind kind, std::shared_ptr<HttpExchange::State> state) {
    quorvane::MutexLock lock(mutex);
    if (stopping) return false;
    commands.push_back({kind, std::move(state)});
    curl_multi_wakeup(multi);
    return true;
  }

  // The transport's connections, open or pooled; curl makes and closes their
  // sockets on the worker thread (and in the destructor, once the worker has
  // ended), so only that thread touches the table.
  ConnectionTable connections;

  static int on_socket_made(void* user, curl_socket_t socket, curlsocktype) {
    auto* core = static_cast<Core*>(user);
    core->connections.add(socket, std::chrono::steady_clock::now());
    if (core->settings.on_socket_opened) core->settings.on_socket_opened(socket);
    return CURL_SOCKOPT_OK;
  }
  static int on_socket_closed(void* user, curl_socket_t socket) {
    static_cast<Core*>(user)->connections.remove(socket);
#ifdef _WIN32
    return closesocket(socket);
#else
    return close(socket);
#endif
  }
};

struct HttpExchange::State {
  std::weak_ptr<HttpTransport::Core> core;
  std::size_t buffer_limit = 0;

  // Owned by the worker once submitted.
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* resolve_list = nullptr;  // read by curl when the transfer starts
  std::string body;  // the request body, read by curl in place
  char error_buffer[CURL_ERROR_SIZE] = {};
  bool active = false;              // added to the multi handle
  // The worker's connections, while active, and the one the transfer is on.
  ConnectionTable* connections = nullptr;
  TransferConnection connection;
  // Readers are woken once per round of curl_multi_perform, not once per piece.
  std::vector<State*>* wake_list = nullptr;
  bool wake_pending = false;
  HttpResponseHead incoming;        // head being received (header callback)

  mutable quorvane::Mutex mutex;
  bool head_ready QUORVANE_GUARDED_BY(mutex) = false;
  HttpResponseHead head QUORVANE_GUARDED_BY(mutex);
  std::string buffer QUORVANE_GUARDED_BY(mutex);  // body bytes not yet read
  // A drained buffer handed back by `read_into`, taken up when `buffer` is swapped out.
  std::string spare QUORVANE_GUARDED_BY(mutex);
  std::size_t peak QUORVANE_GUARDED_BY(mutex) = 0;
  bool paused QUORVANE_GUARDED_BY(mutex) = false;
  bool resume_requested QUORVANE_GUARDED_BY(mutex) = false;
  bool started QUORVANE_GUARDED_BY(mutex) = false;
  bool done QUORVANE_GUARDED_BY(mutex) = false;
  bool cancelled QUORVANE_GUARDED_BY(mutex) = false;
  // With the cancel: the silence its caller let it go for (HttpExchange::abandon_connection).
  std::optional<std::chrono::steady_clock::duration> abandoned_for QUORVANE_GUARDED_BY(mutex);
  ExchangeProgress progress QUORVANE_GUARDED_BY(mutex);
  CURLcode result QUORVANE_GUARDED_BY(mutex) = CURLE_OK;
  std::string error_detail QUORVANE_GUARDED_BY(mutex);
  CurlTransferFacts facts QUORVANE_GUARDED_BY(mutex);
  std::shared_ptr<ExchangeWait> waiter QUORVANE_GUARDED_BY(mutex);  // the coroutine waiting on this exchange

  ~State() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
    curl_slist_free_all(resolve_list);
  }

  // Called by the callbacks: wake the reader after this round of transfers.
  void wake_later() {
    if (wake_pending) return;
    wake_pending = true;
    wake_list->push_back(this);
  }

  void wake() {
    std::shared_ptr<ExchangeWait> next;
    {
      quorvane::MutexLock lock(mutex);
      next = std::move(waiter);
    }
    if (next) next->wake();
  }

  Error failure() const QUORVANE_REQUIRES(mutex) {
    if (cancelled) return Error(ErrorKind::kCancelled, "request cancelled");
    if (result != CURLE_OK) return curl_error(result, error_detail, facts);
    return Error(ErrorKind::kUnknown, "connection closed before a response head");
  }

  // Ends the exchange for its reader at once and has the worker stop the
  // transfer, and with `abandoned_for` close its connection if that is as silent.
  static void cancel(const std::shared_ptr<State>& self,
                     std::optional<std::chrono::steady_clock::duration> abandoned_for = std::nullopt) {
    bool submitted = false;
    {
      quorvane::MutexLock lock(self->mutex);
      if (self->done || self->cancelled) return;
      self->cancelled = true;
      self->abandoned_for = abandoned_for;
      submitted = self->started;
    }
    self->wake();
    if (!submitted) return;
    if (auto core = self->core.lock()) core->submit(HttpTransport::Core::CommandKind::kCancel, self);
  }

  // What the readers wait for; each holds once the exchange is cancelled.
  bool head_arrived() const QUORVANE_REQUIRES(mutex) { return head_ready || done || cancelled; }
  bool body_arrived() const QUORVANE_REQUIRES(mutex) { return !buffer.empty() || done || cancelled; }

  // Resumes the caller once `ready` (one of the two above, called under the
  // mutex) holds. Cancelling the wait, or waiting in a coroutine already
  // cancelled, cancels the exchange.
  static asio::awaitable<void> wait_until(std::shared_ptr<State> self, bool (State::*ready)() const) {
    asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) cancel(self);
    {
      quorvane::MutexLock lock(self->mutex);
      if (((*self).*ready)()) co_return;
    }
    for (;;) {
      co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
          [&self, ready](auto handler) {
            asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler);
            auto wait = std::make_shared<ExchangeWait>(std::move(handler));
            bool parked = false;
            {
              quorvane::MutexLock lock(self->mutex);
              // A context already shutting down gets the wait posted, to drop with its own.
              parked = !((*self).*ready)() && ExchangeWait::park(wait);
              if (parked) {
                if (slot.is_connected()) {
                  slot.assign([weak = std::weak_ptr<State>(self)](asio::cancellation_type type) {
                    if (type == asio::cancellation_type::none) return;
                    if (std::shared_ptr<State> state = weak.lock()) cancel(state);
                  });
                }
                self->waiter = wait;
              }
            }
            if (!parked) wait->wake();
          },
          asio::use_awaitable);
      quorvane::MutexLock lock(self->mutex);
      if (((*self).*ready)()) co_return;
    }
  }

  // The connection is ready and the request is about to be written.
  static int on_ready_to_send(void* user, char* remote_address, char* local_address, int remote_port,
                              int local_port) {
    auto* self = static_cast<State*>(user);
    long connects = 0;
    curl_easy_getinfo(self->easy, CURLINFO_NUM_CONNECTS, &connects);
    self->connection.follow(*self->connections, local_address, local_port, remote_address, remote_port);
    quorvane::MutexLock lock(self->mutex);
    self->progress.ready_to_send = std::chrono::steady_clock::now();
    self->progress.new_connection = connects > 0;
    return CURL_PREREQFUNC_OK;
  }

  // The transfer brought bytes: news of its connection.
  void heard() {
    if (const std::optional<curl_socket_t> socket = connection.follow(*connections, easy))
      connections->heard(*socket, std::chrono::steady_clock::now());
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<State*>(user);
    const size_t length = size * count;
    self->heard();
    std::string_view line(data, length);
    {
      quorvane::MutexLock lock(self->mutex);
      if (self->head_ready) return length;  // trailers
    }
    if (line.substr(0, 5) == "HTTP/") {
      self->incoming = HttpResponseHead{};
      const size_t blank = line.find(' ');
      const std::string_view version = line.substr(5, blank == std::string_view::npos ? 0 : blank - 5);
      self->incoming.version = version == "2" ? HttpVersion::kHttp2
                               : version == "1.0" ? HttpVersion::kHttp10
                                                  : HttpVersion::kHttp11;
      if (blank != std::string_view::npos) {
        const std::string_view code = line.substr(blank + 1, 3);
        std::from_chars(code.data(), code.data() + code.size(), self->incoming.status);
      }
      return length;
    }
    const std::string_view content = trim(line);
    if (content.empty()) {
      if (self->incoming.status >= 200) {
        {
          quorvane::MutexLock lock(self->mutex);
          self->head = std::move(self->incoming);
          self->head_ready = true;
          self->progress.head_at = std::chrono::steady_clock::now();
        }
        self->wake_later();
      }
      return length;
    }
    const size_t colon = content.find(':');
    if (colon != std::string_view::npos)
      self->incoming.headers.emplace_back(content.substr(0, colon), trim(content.substr(colon + 1)));
    return length;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<State*>(user);
    const size_t length = size * count;
    self->heard();  // also when the bytes wait for the reader
    {
      quorvane::MutexLock lock(self->mutex);
      if (self->cancelled) return CURL_WRITEFUNC_ERROR;
      if (self->buffer.size() >= self->buffer_limit) {
        self->paused = true;
        return CURL_WRITEFUNC_PAUSE;  // curl keeps these bytes and hands them again on resume
      }
      self->buffer.append(data, length);
      self->peak = std::max(self->peak, self->buffer.size());
    }
    self->wake_later();
    return length;
  }
};

Result<std::unique_ptr<HttpTransport>> HttpTransport::create(HttpTransportSettings settings) {
  if (const CURLcode code = curl_global(); code != CURLE_OK) return fail(curl_error(code, "curl_global_init"));
  auto core = std::make_shared<Core>();
  core->settings = std::move(settings);
  core->multi = curl_multi_init();
  if (core->multi == nullptr) return fail(Error(ErrorKind::kUnknown, "curl_multi_init failed"));
  curl_multi_setopt(core->multi, CURLMOPT_PIPELINING, long{CURLPIPE_MULTIPLEX});
  curl_multi_setopt(core->multi, CURLMOPT_MAXCONNECTS, kMaxPooledConnections);
  auto transport = std::unique_ptr<HttpTransport>(new HttpTransport(std::move(core)));
  transport->worker_ = std::thread([self = transport.get()] { self->run(); });
  return transport;
}

HttpTransport::HttpTransport(std::shared_ptr<Core> core) : core_(std::move(core)) {}

HttpTransport::~HttpTransport() {
  {
    quorvane::MutexLock lock(core_->mutex);
    core_->stopping = true;
    curl_multi_wakeup(core_->multi);
  }
  worker_.join();
  curl_multi_cleanup(core_->multi);
  core_->multi = nullptr;
}

Result<std::shared_ptr<HttpExchange>> HttpTransport::prepare(const HttpRequest& request) {
  auto state = std::make_shared<HttpExchange::State>();
  state->core = core_;
  state->buffer_limit = std::max<std::size_t>(core_->settings.body_buffer_limit, 1);
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return fail(Error(ErrorKind::kUnknown, "curl_easy_init failed"));
  state->easy = easy;
  const HttpTransportSettings& settings = core_->settings;

  // Caller headers; an empty value needs curl's "Name;" form ("Name:" deletes).
  bool has_accept = false, has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    if (header_name_equals(name, "Accept")) has_accept = true;
    if (header_name_equals(name, "Content-Type")) has_content_type = true;
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    state->header_list = curl_slist_append(state->header_list, line.c_str());
  }
  // Send only what the caller asked for: no default Accept, no Expect wait, no
  // form content type for a body.
  if (!has_accept) state->header_list = curl_slist_append(state->header_list, "Accept:");
  state->header_list = curl_slist_append(state->header_list, "Expect:");
  const bool sends_body = request.method == "POST" || !request.body.empty();
  if (sends_body && !has_content_type)
    state->header_list = curl_slist_append(state->header_list, "Content-Type:");

  curl_easy_setopt(easy, CURLOPT_URL, request.uri.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state->error_buffer);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, state->header_list);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpExchange::State::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, state.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpExchange::State::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, state.get());
  long version = CURL_HTTP_VERSION_2TLS;
  if (request.version == HttpVersion::kHttp10) version = CURL_HTTP_VERSION_1_0;
  if (request.version == HttpVersion::kHttp2) version = CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE;
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, version);
  curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);  // wait for a connection that multiplexes
  if (request.fresh_connection) curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count() * 1000));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, settings.low_speed_bytes_per_second);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.low_speed_time.count()));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &HttpExchange::State::on_ready_to_send);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, state.get());
  // A connection keeps the callbacks of the exchange that made it: the core
  // outlives every connection.
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &Core::on_socket_made);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, core_.get());
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Core::on_socket_closed);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, core_.get());

  if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (sends_body) {
    state->body = request.body;
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(state->body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, state->body.data());
  }
  if (request.method != "GET" && request.method != "HEAD" && request.method != "POST")
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());

  // Trust: certificate and host name are always verified.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.ca_file.empty() || !settings.ca_dir.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, settings.ca_file.empty() ? nullptr : settings.ca_file.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, settings.ca_dir.empty() ? nullptr : settings.ca_dir.c_str());
  }
#ifdef _WIN32
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, long{CURLSSLOPT_NATIVE_CA});
#endif
  curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, -1L);  // load the roots once per client

  // Proxy: "" turns off the proxy variables of the environment; the empty
  // no-proxy list keeps no_proxy from bypassing a configured proxy.
  curl_easy_setopt(easy, CURLOPT_PROXY, settings.proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  curl_easy_setopt(easy, CURLOPT_PROXYTYPE, long{CURLPROXY_HTTP});
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  for (const std::string& entry : settings.resolve)
    state->resolve_list = curl_slist_append(state->resolve_list, entry.c_str());
  if (state->resolve_list != nullptr) curl_easy_setopt(easy, CURLOPT_RESOLVE, state->resolve_list);

  auto exchange = std::shared_ptr<HttpExchange>(new HttpExchange());
  exchange->state_ = std::move(state);
  return exchange;
}

void HttpTransport::run() {
  std::unordered_map<CURL*, std::shared_ptr<HttpExchange::State>> active;
  std::vector<HttpExchange::State*> wake_list;  // exchanges with news from the callbacks
  auto wake_readers = [&] {
    for (HttpExchange::State* state : wake_list) {
      state->wake_pending = false;
      state->wake();
    }
    wake_list.clear();
  };

  // Closes the connection of `leaving`, let go for `silence`, unless the
  // connection carries another exchange and has news within `silence`, or
  // since `leaving` was sent when that is shorter: bytes it brought, or
  // another exchange on it held paused by its reader. Bytes that came before
  // the let-go request went out say nothing of the path since. The
  // connection is the one the transfer is on now; a zero silence closes it
  // whatever it carries.
  auto close_if_silent = [&](HttpExchange::State& leaving, std::chrono::steady_clock::duration silence) {
    ConnectionTable& connections = core_->connections;
    const std::optional<curl_socket_t> socket = leaving.connection.follow(connections, leaving.easy);
    if (!socket) return;
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration window = silence;
    {
      quorvane::MutexLock lock(leaving.mutex);
      if (leaving.progress.ready_to_send) window = std::min(window, now - *leaving.progress.ready_to_send);
    }
    bool shared = false;
    bool paused = false;
    for (const auto& [easy, other] : active) {
      if (other.get() == &leaving || other->connection.follow(connections, easy) != socket) continue;
      shared = true;
      quorvane::MutexLock lock(other->mutex);
      paused = paused || other->paused;
    }
    const bool has_news = shared && (paused || !connections.silent_for(*socket, window, now));
    if (silence <= std::chrono::steady_clock::duration::zero() || !has_news) connections.shut_down(*socket);
  };

  auto finish = [&](const std::shared_ptr<HttpExchange::State>& state, CURLcode code, bool cancelled) {
    curl_multi_remove_handle(core_->multi, state->easy);
    wake_readers();  // before the exchange may go away
    active.erase(state->easy);
    state->active = false;
    {
      quorvane::MutexLock lock(state->mutex);
      state->done = true;
      state->cancelled = state->cancelled || cancelled;
      state->result = code;
      state->error_detail = state->error_buffer;
      state->facts = read_transfer_facts(state->easy);
      state->facts.ready_to_send = state->progress.ready_to_send.has_value();
    }
    // Released here, not by whichever thread drops the exchange last.
    curl_easy_cleanup(state->easy);
    state->easy = nullptr;
    state->wake();
  };

  for (;;) {
    std::vector<Core::Command> commands;
    bool stopping = false;
    {
      quorvane::MutexLock lock(core_->mutex);
      commands.swap(core_->commands);
      stopping = core_->stopping;
    }
    for (auto& command : commands) {
      auto& state = command.state;
      switch (command.kind) {
        case Core::CommandKind::kAdd: {
          bool cancelled = false;
          {
            quorvane::MutexLock lock(state->mutex);
            cancelled = state->cancelled;  // cancelled before its start reached the worker
          }
          if (cancelled) break;
          state->wake_list = &wake_list;
          state->connections = &core_->connections;
          const CURLMcode code = curl_multi_add_handle(core_->multi, state->easy);
          if (code != CURLM_OK) {
            quorvane::MutexLock lock(state->mutex);
            state->done = true;
            state->result = CURLE_FAILED_INIT;
          } else {
            state->active = true;
            active.emplace(state->easy, state);
          }
          if (code != CURLM_OK) state->wake();
          break;
        }
        case Core::CommandKind::kResume: {
          if (!state->active) break;
          {
            quorvane::MutexLock lock(state->mutex);
            state->paused = false;
            state->resume_requested = false;
          }
          curl_easy_pause(state->easy, CURLPAUSE_CONT);
          break;
        }
        case Core::CommandKind::kCancel: {
          if (!state->active) break;
          std::optional<std::chrono::steady_clock::duration> abandoned_for;
          {
            quorvane::MutexLock lock(state->mutex);
            abandoned_for = state->abandoned_for;
          }
          if (abandoned_for) close_if_silent(*state, *abandoned_for);
          finish(state, CURLE_OK, true);
          break;
        }
      }
    }
    if (stopping) break;

    int running = 0;
    curl_multi_perform(core_->multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(core_->multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto found = active.find(message->easy_handle);
      if (found != active.end()) finish(std::shared_ptr(found->second), message->data.result, false);
    }
    wake_readers();
    curl_multi_poll(core_->multi, nullptr, 0, 1000, nullptr);
  }

  while (!active.empty()) finish(std::shared_ptr(active.begin()->second), CURLE_OK, true);
}

HttpExchange::~HttpExchange() { cancel(); }

void HttpExchange::start() {
  {
    quorvane::MutexLock lock(state_->mutex);
    if (state_->started || state_->cancelled) return;
    state_->started = true;
    state_->progress.started = std::chrono::steady_clock::now();
  }
  std::shared_ptr<HttpTransport::Core> core = state_->core.lock();
  if (core && core->submit(HttpTransport::Core::CommandKind::kAdd, state_)) return;
  {
    quorvane::MutexLock lock(state_->mutex);
    state_->done = true;
    state_->cancelled = true;  // the transport stopped: "request cancelled"
  }
  state_->wake();
}

void HttpExchange::cancel() { State::cancel(state_); }

void HttpExchange::abandon_connection(std::chrono::steady_clock::duration silent_for) {
  State::cancel(state_, silent_for);
}

ExchangeProgress HttpExchange::progress() const {
  quorvane::MutexLock lock(state_->mutex);
  return state_->progress;
}

std::size_t HttpExchange::peak_buffered() const {
  quorvane::MutexLock lock(state_->mutex);
  return state_->peak;
}

asio::awaitable<Result<HttpResponseHead>> HttpExchange::head() {
  State& state = *state_;
  co_await State::wait_until(state_, &State::head_arrived);
  quorvane::MutexLock lock(state.mutex);
  if (state.head_ready && !state.cancelled) co_return state.head;
  co_return fail(state.failure());
}

asio::awaitable<Result<std::string>> HttpExchange::read() {
  std::string piece;
  QS_CO_TRY_VOID(co_await read_into(piece));
  co_return piece;
}

asio::awaitable<Result<std::size_t>> HttpExchange::read_into(std::string& block) {
  State& state = *state_;
  co_await State::wait_until(state_, &State::body_arrived);
  bool resume = false;
  std::size_t count = 0;
  std::string piece;
  {
    quorvane::MutexLock lock(state.mutex);
    if (state.cancelled) co_return fail(state.failure());
    if (state.buffer.empty()) {
      if (state.result != CURLE_OK) co_return fail(state.failure());
      co_return std::size_t{0};
    }
    count = state.buffer.size();
    piece.swap(state.buffer);
    state.buffer.swap(state.spare);
    if (state.paused && !state.resume_requested) {
      state.resume_requested = true;
      resume = true;
    }
  }
  if (resume) {
    if (auto core = state.core.lock()) core->submit(HttpTransport::Core::CommandKind::kResume, state_);
  }
  // Copied outside the lock, so the transfer goes on meanwhile; the drained
  // piece comes back as the next spare.
  if (block.empty() && block.capacity() < count) {
    block.swap(piece);
  } else {
    block += piece;
  }
  piece.clear();
  quorvane::MutexLock lock(state.mutex);
  if (state.spare.capacity() < piece.capacity()) state.spare.swap(piece);
  co_return count;
}

}  // namespace qs
