/*
 * HttpClient checks a request, replaces any User-Agent with its own, and consults the per-domain
 * rate limiter. It then builds a single transport on first use and returns a PendingResponse;
 * response() on that starts the exchange and awaits the head. request_body repeats this in a loop:
 * on a 429 it retries after a wait taken from the headers, or after a doubling floor, while the
 * total waited stays within the patience. On 2xx it reads the whole body. close cancels pending
 * retry waits.
 */
#include "session/http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "base/client_identity.h"
#include "base/logging.h"
#include "base/proxy_url.h"
#include "session/http/http_rate_limit_delay.h"
#include "session/http/http_status.h"
#include "session/http/log_targets.h"

namespace qs {
namespace {

// The longest a 429 that asks for no wait is waited out, however often it
// comes: the floor's doubling stops here.
constexpr std::chrono::milliseconds kLongestRateLimitBackOff{10'000};

// "Spotify/124200290 Win32/0 (brackmoor-024b167)"; the field after the
// platform word is always 0.
std::string compose_user_agent() {
  return fmt::format("Spotify/{} {}/0 ({})", ClientIdentity::kClientVersionNumber, ClientIdentity::kPlatformWord,
                     ClientIdentity::kVersionText);
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The host of a request URI ("" when it has none), or InvalidArgument.
Result<std::string> request_host(const std::string& uri) {
  // The unique_ptr frees the parser handle on every return path.
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, uri.c_str(), 0);
  if (code != CURLUE_OK)
    return fail(Error(ErrorKind::kInvalidArgument, "invalid URI: " + std::string(curl_url_strerror(code))));
  char* host = nullptr;
  // A URL with no host gives an empty string rather than an error, and the rate limiter then keys
  // on that empty host.
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) return std::string();
  std::string result(host);
  curl_free(host);
  return result;
}

// The method must pass the same character check as a header name.
Result<void> check_request(const HttpRequest& request) {
  if (!is_valid_header_name(request.method))
    return fail(Error(ErrorKind::kInvalidArgument, "invalid HTTP method"));
  for (const auto& [name, value] : request.headers) {
    if (!is_valid_header_name(name)) return fail(Error(ErrorKind::kInvalidArgument, "invalid HTTP header name"));
    if (!is_valid_header_value(value)) return fail(Error(ErrorKind::kInvalidArgument, "failed to parse header value"));
  }
  return {};
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

asio::awaitable<Result<std::string>> HttpBody::read() { return exchange_->read(); }

// Reads until an empty piece ends the body. The first piece is moved rather than copied, and an
// error from any read discards what was gathered.
asio::awaitable<Result<std::string>> HttpBody::read_all() {
  std::string all;
  for (;;) {
    QS_CO_TRY_ASSIGN(std::string piece, co_await exchange_->read());
    if (piece.empty()) co_return all;
    if (all.empty()) {
      all = std::move(piece);
    } else {
      all += piece;
    }
  }
}

// start must come before head; the body shares the same exchange, so it outlives the
// PendingResponse.
asio::awaitable<Result<HttpResponse>> PendingResponse::response() {
  exchange_->start();
  QS_CO_TRY_ASSIGN(HttpResponseHead head, co_await exchange_->head());
  co_return HttpResponse{std::move(head), HttpBody(exchange_), exchange_->progress()};
}

namespace {
HttpClientOptions options_with_proxy(std::optional<std::string> proxy) {
  HttpClientOptions options;
  options.proxy = std::move(proxy);
  return options;
}
}  // namespace

HttpClient::HttpClient(std::optional<std::string> proxy) : HttpClient(options_with_proxy(std::move(proxy))) {}

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)), user_agent_(compose_user_agent()), limiter_(options_.monotonic_clock) {
  // A floor set below kLeastRateLimitFloor is raised to it.
  options_.rate_limit_floor = std::max(options_.rate_limit_floor, kLeastRateLimitFloor);
}

HttpClient::~HttpClient() { close(); }

// Only retry waits are cancelled; the transport is kept.
void HttpClient::close() { retry_waits_.cancel_all(); }

Result<HttpTransport*> HttpClient::transport() {
  // The transport is built once. A failure is stored as a kind and a text, and every later call
  // builds a new Error from them instead of trying to build the transport again.
  std::call_once(transport_once_, [this] {
    HttpTransportSettings settings;
    if (options_.proxy) {
      Result<ProxyAddress> proxy = parse_proxy_url(*options_.proxy);
      if (!proxy) {
        transport_failure_kind_ = proxy.error().kind();
        transport_failure_text_ = proxy.error().error().text();
        return;
      }
      settings.proxy = proxy->http_url();
    }
    // Explicit CA options take precedence over the environment; when both variables are unset,
    // both settings are empty.
    if (!options_.ca_file.empty() || !options_.ca_dir.empty()) {
      settings.ca_file = options_.ca_file;
      settings.ca_dir = options_.ca_dir;
    } else {
      // The variables OpenSSL itself honours replace the system's roots.
      settings.ca_file = environment("SSL_CERT_FILE");
      settings.ca_dir = environment("SSL_CERT_DIR");
    }
    settings.resolve = options_.resolve;
    settings.body_buffer_limit = options_.body_buffer_limit;
    settings.connect_timeout = options_.connect_timeout;
    settings.low_speed_bytes_per_second = options_.low_speed_bytes_per_second;
    settings.low_speed_time = options_.low_speed_time;
    Result<std::unique_ptr<HttpTransport>> built = HttpTransport::create(std::move(settings));
    if (!built) {
      transport_failure_kind_ = built.error().kind();
      transport_failure_text_ = built.error().error().text();
      return;
    }
    transport_ = std::move(*built);
  });
  if (transport_failure_kind_) return fail(Error(*transport_failure_kind_, transport_failure_text_));
  return transport_.get();
}

Result<PendingResponse> HttpClient::request(HttpRequest request) {
  QS_TRY(check_request(request));
  // Any User-Agent the caller set is removed, whatever its case, so the request carries exactly
  // one, the client's own.
  std::erase_if(request.headers, [](const auto& header) { return header_name_equals(header.first, "User-Agent"); });
  request.headers.emplace_back("User-Agent", user_agent_);

  const std::string host = QS_TRY(request_host(request.uri));
  // A domain still under a rate-limit wait fails at once with ResourceExhausted, before any
  // transport is built. The seconds are truncated, so a wait of 2500ms reads as "2 seconds".
  if (auto wait = limiter_.check(rate_limit_domain_key(host))) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*wait).count();
    return fail(Error(ErrorKind::kResourceExhausted,
                      "rate limited for at least another " + std::to_string(seconds) + " seconds"));
  }
  HttpTransport* transport = QS_TRY(this->transport());
  std::shared_ptr<HttpExchange> exchange = QS_TRY(transport->prepare(request));
  return PendingResponse(std::move(exchange));
}

asio::awaitable<Result<std::string>> HttpClient::request_body(HttpRequest request) {
  QS_LOG_DEBUG(kHttpClientLogTarget, "Requesting {}", request.uri);
  // What the next 429 that asks for no wait waits: the floor, doubled after
  // each such answer in a row. A wait the service gives is its own schedule,
  // kept as given (but never under the floor), and ends the doubling.
  std::chrono::milliseconds no_wait_floor = options_.rate_limit_floor;
  std::chrono::milliseconds waited{0};
  for (;;) {
    // Each retry starts again from the same request, so the limiter and header checks run again on
    // every attempt.
    PendingResponse pending = QS_CO_TRY(this->request(request));
    QS_CO_TRY_ASSIGN(HttpResponse response, co_await pending.response());
    const std::uint16_t status = response.head.status;
    if (status == 429) {
      // When no delay can be read from the headers, the 429 is not retried and becomes a status
      // error below.
      std::optional<std::chrono::milliseconds> wait = rate_limit_delay(response.head.headers);
      if (wait) {
        // With a floor of 1s, answers asking for no wait in a row wait 1s, 2s, 4s, 8s, then 10s
        // each time; a wait the service names resets the doubling.
        if (*wait == std::chrono::milliseconds::zero()) {
          wait = no_wait_floor;
          no_wait_floor = std::min(2 * no_wait_floor, kLongestRateLimitBackOff);
        } else {
          wait = std::max(*wait, options_.rate_limit_floor);
          no_wait_floor = options_.rate_limit_floor;
        }
        // Patience caps the total waited across all retries. For example, with a patience of 30s
        // and 25s already waited, a next wait of 8s gives up and the 429 becomes an error.
        if (waited + *wait > options_.rate_limit_patience) {
          QS_LOG_WARN(kHttpClientLogTarget, "Rate limited by service, giving up after waiting {} seconds",
                      waited.count() / 1000);
          wait.reset();
        } else {
          waited += *wait;
        }
      }
      if (wait) {
        QS_LOG_WARN(kHttpClientLogTarget, "Rate limited by service, retrying in {} seconds...", wait->count() / 1000);
        { HttpResponse released = std::move(response); }  // unread: frees its connection now
        bool completed = true;
        // A custom sleeper is not interrupted by close; cancellation is checked only after it
        // returns.
        if (options_.sleeper) {
          co_await options_.sleeper(*wait);
          completed = !retry_waits_.cancelled();
        } else {
          completed = co_await retry_waits_.sleep(*wait);
        }
        if (!completed) co_return fail(Error(ErrorKind::kCancelled, "HTTP client closed"));
        continue;
      }
    }
    // Any status outside 2xx, including a 429 that is not retried, fails through
    // http_status_error.
    if (status >= 200 && status <= 299) co_return co_await response.body.read_all();
    co_return fail(http_status_error(status));
  }
}

// The current wall-clock time, in milliseconds since the epoch, is passed to the free function
// together with the headers.
std::optional<std::chrono::milliseconds> HttpClient::rate_limit_delay(const HttpHeaders& headers) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return qs::rate_limit_delay(headers, now.count());
}

}  // namespace qs
