/*
 * Trades an authorization code for a token by POSTing a form body to the token URL and blocking
 * the caller until an answer or a final failure. `exchange_code` builds the request, and
 * `post_blocking` runs one coroutine attempt on a private io_context, turning a stop request into
 * a terminal cancellation of that attempt. Failed attempts that `is_retried_failure` accepts are
 * sent again after `options.pause` until `options.window` has passed. A non-2xx answer becomes
 * ExchangeFailed with the server's error text or its status, and a 2xx body is parsed into the
 * token. The same client and io_context are reused by every attempt.
 */
#include "session/oauth/token_exchange.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <memory>
#include <optional>

#include "base/json_reader.h"
#include "base/logging.h"
#include "common/mutex.h"
#include "base/url_encoding.h"
#include "session/http/transport_failure.h"

namespace qs::oauth {
namespace {

// `received_at` is taken when the response head arrives, before the body is read, and is passed to
// token_from_response together with the body.
struct Answer {
  std::uint16_t status = 0;
  std::string body;
  std::chrono::steady_clock::time_point received_at;
};

// Each QS_CO_TRY_ASSIGN returns the first failure among sending the request, waiting for the head
// and reading the whole body.
asio::awaitable<Result<Answer>> post_once(HttpClient& client, HttpRequest request) {
  QS_CO_TRY_ASSIGN(auto pending, client.request(std::move(request)));
  QS_CO_TRY_ASSIGN(auto response, co_await pending.response());
  const auto received_at = std::chrono::steady_clock::now();
  QS_CO_TRY_ASSIGN(std::string body, co_await response.body.read_all());
  co_return Answer{response.head.status, std::move(body), received_at};
}

// A stop ends the request in flight too: a token host that takes the
// connection and never answers must not keep a stopped sign-in waiting.
Result<Answer> post_blocking(HttpClient& client, asio::io_context& io, HttpRequest request,
                             const std::stop_token& stop) {
  std::optional<Result<Answer>> outcome;
  // Shared with the cancel posted by a stop, which may run after this request.
  const auto halt = std::make_shared<asio::cancellation_signal>();
  // The completion handler writes into `outcome`, a local of this frame; io.run() below returns
  // only once no work is left, so the handler runs before this function reads `outcome`, if it
  // runs at all.
  asio::co_spawn(io, post_once(client, std::move(request)),
                 asio::bind_cancellation_slot(halt->slot(), [&](std::exception_ptr failure, Result<Answer> answer) {
                   // A coroutine that ends by throwing is turned into a kInternal error, so
                   // callers only ever see a Result.
                   if (failure) {
                     outcome.emplace(fail(Error(ErrorKind::kInternal, "the token request ended with an exception")));
                   } else {
                     outcome.emplace(std::move(answer));
                   }
                 }));
  // A previous attempt's io.run() returned after running out of work and left the context stopped;
  // without restart() this run would return at once and the request would never be sent.
  io.restart();
  {
    // If the stop is already requested, the callback runs immediately on this thread; otherwise it
    // runs on the stopping thread. Either way it only posts, so the signal is emitted on the io
    // thread while the request is running or queued.
    const std::stop_callback halting(stop, [&io, halt] {
      asio::post(io, [halt] { halt->emit(asio::cancellation_type::terminal); });
    });
    // The callback is deregistered when this block ends, so a stop that comes after the request
    // ended no longer posts onto `io`.
    io.run();
  }
  if (!outcome) return fail(Error(ErrorKind::kInternal, "the token request never ended"));
  return std::move(*outcome);
}

// RFC 6749 section 5.2: {"error": "...", "error_description": "..."}.
std::optional<std::string> server_error_text(std::string_view body) {
  // Only a JSON object with a string "error" yields text. For example,
  // {"error":"invalid_grant","error_description":"code used"} gives "Server returned error
  // response: invalid_grant: code used".
  JsonDocument answer;
  if (!read_json(answer, body) || !answer.IsObject()) return std::nullopt;
  const JsonNode* error = json_member(answer, "error");
  if (error == nullptr || !error->IsString()) return std::nullopt;
  std::string text = "Server returned error response: ";
  text += json_string_view(*error);
  if (const JsonNode* description = json_member(answer, "error_description");
      description != nullptr && description->IsString()) {
    text += ": ";
    text += json_string_view(*description);
  }
  return text;
}

tl::unexpected<Error> exchange_failed(std::string text) {
  return fail(oauth_error(OAuthError::Kind::kExchangeFailed, std::move(text)));
}

// False when stopped before `pause` passed.
bool pause_unless_stopped(std::chrono::milliseconds pause, const std::stop_token& stop) {
  // The mutex and condition variable are local and never notified, so the wait ends only when the
  // pause elapses or a stop is requested. Because the predicate is always false, spurious wake-ups
  // do not end it early.
  quorvane::Mutex mutex;
  quorvane::CondVar never_notified;
  quorvane::MutexLock lock(mutex);
  (void)never_notified.wait_for(mutex, stop, pause, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

// Every value is form-encoded, so a '&' or '=' in the code or the redirect URI cannot split a
// field.
std::string token_request_body(const TokenRequest& request) {
  return "grant_type=authorization_code&code=" + form_encode(request.code) +
         "&code_verifier=" + form_encode(request.verifier) +
         "&redirect_uri=" + form_encode(request.redirect_uri) + "&client_id=" + form_encode(request.client_id);
}

// For an error "A" whose cause "B" has a cause "C", the result is "A: B: C".
std::string error_chain_text(const Error& error) {
  std::string text = error.error().text();
  for (const ErrorCause* cause = error.cause(); cause != nullptr; cause = cause->cause()) {
    text += ": " + cause->text();
  }
  return text;
}

// A failure is retried only when both conditions hold: it goes away with time, and it happened
// before the request was ready to send, so the code cannot have reached the server.
bool is_retried_failure(const Error& failure) {
  return passes_with_time(failure) && !failed_once_ready_to_send(failure);
}

Result<OAuthToken> exchange_code(const TokenRequest& request, const ExchangeOptions& options,
                                 std::stop_token stop) {
  HttpClient client(options.http);
  asio::io_context io;
  // The deadline is fixed before the first attempt. It is checked only after a failure, so an
  // attempt that starts just before the deadline can end after it.
  const auto deadline = std::chrono::steady_clock::now() + options.window;
  for (;;) {
    // The request is rebuilt on every pass because post_blocking takes it by move.
    HttpRequest http{.method = "POST",
                     .uri = request.token_url,
                     .headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                                 {"Accept", "application/json"}},
                     .body = token_request_body(request)};
    Result<Answer> answer = post_blocking(client, io, std::move(http), stop);
    if (!answer) {
      // The pause runs only for a retryable failure before the deadline. A stop during the pause
      // returns false, so the failure just seen becomes the answer.
      if (is_retried_failure(answer.error()) && std::chrono::steady_clock::now() < deadline &&
          pause_unless_stopped(options.pause, stop)) {
        continue;
      }
      return exchange_failed("Request failed: " + error_chain_text(answer.error()));
    }
    // An error body that lacks a string "error" falls back to the bare status, for example "Server
    // returned status 502".
    if (answer->status < 200 || answer->status > 299) {
      if (std::optional<std::string> text = server_error_text(answer->body)) {
        return exchange_failed(std::move(*text));
      }
      return exchange_failed("Server returned status " + std::to_string(answer->status));
    }
    auto token = token_from_response(answer->body, answer->received_at, request.requested_scopes);
    if (!token) return exchange_failed("Failed to parse server response: " + token.error().error().text());
    return std::move(*token);
  }
}

}  // namespace qs::oauth
