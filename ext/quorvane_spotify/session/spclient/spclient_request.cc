/*
 * Sends one HTTP API request and retries transient failures. spclient_request loops over tries.
 * Each try calls prepare_try, which builds the URL from the kept or freshly resolved access point,
 * appends product, country and salt unless they are already there, and sets the login5 and client
 * tokens; the session's HttpClient then makes the exchange. The kept access point lives on the
 * session's SpClient, which every request on that session shares.
 */
#include "session/spclient/spclient_request.h"

#include <cstdint>
#include <random>

#include <fmt/format.h>

#include "base/logging.h"
#include "session/core/ap_resolver.h"
#include "session/http/http_client.h"
#include "session/spclient/log_targets.h"
#include "session/tokens/login5_manager.h"

namespace qs {
namespace {

// After this many failed tries in a row the kept host is dropped.
constexpr std::uint32_t kTriesPerHost = 3;

std::uint32_t random_salt() {
  // There is one generator per thread, seeded once, so requests running at once need no lock.
  // Values span the whole 32-bit range, so a salt has at most 10 decimal digits.
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::uint32_t>{}(generator);
}

void set_header(HttpHeaders& headers, std::string_view name, std::string value) {
  // Names are compared through header_name_equals, so a caller's "Content-Length" removes the
  // built-in "content-length" before its own is added.
  std::erase_if(headers, [name](const auto& header) { return header_name_equals(header.first, name); });
  headers.emplace_back(name, std::move(value));
}

Result<void> set_checked_header(HttpHeaders& headers, std::string_view name, std::string value) {
  if (!is_valid_header_value(value)) return fail(Error(ErrorKind::kInvalidArgument, "failed to parse header value"));
  set_header(headers, name, std::move(value));
  return {};
}

// Steps of one try up to the exchange; a failure here ends the request.
asio::awaitable<Result<HttpRequest>> prepare_try(const Session& session, const std::string& method,
                                                 const std::string& endpoint, const HttpHeaders& headers,
                                                 const std::string& body, const RequestOptions& options) {
  std::string url;
  if (options.base_url) {
    url = *options.base_url;
  } else {
    QS_CO_TRY_ASSIGN(url, co_await base_url(session));
  }
  url += endpoint;
  // The check looks for the literal text anywhere in the URL. "/a?product=0" gets neither product
  // nor country added, while "/a?x=1" becomes "/a?x=1&product=0&country=SE" for a session in SE. A
  // country that is not yet known gives "country=".
  if (options.metrics && url.find("product=0") == std::string::npos) {
    url += next_query_separator(url);
    url += "product=0&country=";
    url += session.country();
  }
  if (options.salt && url.find("salt=") == std::string::npos) {
    url += next_query_separator(url);
    url += "salt=";
    url += std::to_string(random_salt());
  }

  HttpRequest request;
  request.method = method;
  request.uri = std::move(url);
  // This is added before the caller headers, so a caller header of the same name replaces it.
  request.headers.emplace_back("content-length", std::to_string(body.size()));
  request.body = body;

  // Asked on every try: a kept token may have expired meanwhile.
  QS_CO_TRY_ASSIGN(const Token token, co_await session.login5()->auth_token());
  for (const auto& [name, value] : headers) set_header(request.headers, name, value);
  // Set after the caller headers, so it replaces any caller header of the same name. A value that
  // fails the check ends the whole request, because spclient_request returns prepare_try's
  // failures without another try.
  QS_CO_TRY_VOID(set_checked_header(request.headers, "authorization", token.token_type + " " + token.access_token));

  // The client token is also asked for on every try. Only cancellation ends the request here; any
  // other failure sends the try without this header.
  Result<std::string> client_token = co_await session.spclient()->client_token();
  if (client_token) {
    QS_CO_TRY_VOID(set_checked_header(request.headers, "client-token", std::move(*client_token)));
  } else if (client_token.error().kind() == ErrorKind::kCancelled) {
    // An abandoned request stops at the wait it was in.
    co_return fail(std::move(client_token).error());
  } else {
    QS_LOG_WARN(kSpClientLogTarget, "Unable to get client token: {} Trying to continue without...",
                client_token.error().text());
  }
  co_return request;
}

}  // namespace

asio::awaitable<Result<ApiAccessPoint>> get_accesspoint(Session session) {
  const std::shared_ptr<SpClient> client = session.spclient();
  if (std::optional<ApiAccessPoint> kept = client->accesspoint()) co_return std::move(*kept);
  QS_CO_TRY_ASSIGN(ApEndpoint endpoint, co_await session.apresolver()->resolve("spclient"));
  ApiAccessPoint accesspoint{std::move(endpoint.host), endpoint.port};
  client->set_accesspoint(accesspoint);
  QS_LOG_INFO(kSpClientLogTarget, "Resolved \"{}:{}\" as spclient access point", accesspoint.host, accesspoint.port);
  co_return accesspoint;
}

asio::awaitable<Result<std::string>> base_url(Session session) {
  QS_CO_TRY_ASSIGN(const ApiAccessPoint accesspoint, co_await get_accesspoint(session));
  co_return fmt::format("https://{}:{}", accesspoint.host, accesspoint.port);
}

void flush_accesspoint(const Session& session) { session.spclient()->drop_accesspoint(); }

bool is_tried_again(ErrorKind kind) { return kind == ErrorKind::kUnavailable || kind == ErrorKind::kDeadlineExceeded; }

std::string_view next_query_separator(std::string_view url) {
  return url.find('?') == std::string_view::npos ? "?" : "&";
}

asio::awaitable<Result<std::string>> spclient_request(Session session, std::string method, std::string endpoint,
                                                      HttpHeaders headers, std::string body,
                                                      RequestOptions options) {
  const std::uint32_t try_times = session.spclient()->strategy().try_times;
  for (std::uint32_t tries = 1;; ++tries) {
    QS_CO_TRY_ASSIGN(HttpRequest request, co_await prepare_try(session, method, endpoint, headers, body, options));
    Result<std::string> answer = co_await session.http_client().request_body(std::move(request));
    // Returns on success, on the last try, or on any error kind that is not tried again. With
    // try_times 10 and steady 503 answers, the tenth answer is returned.
    if (answer || tries >= try_times || !is_tried_again(answer.error().kind())) co_return answer;
    // Drops the host after tries 3, 6 and 9, so tries 4, 7 and 10 go through get_accesspoint's
    // resolver again.
    if (tries % kTriesPerHost == 0) flush_accesspoint(session);
    QS_LOG_DEBUG(kSpClientLogTarget, "Error was: Err({})", answer.error().diagnostic());
  }
}

}  // namespace qs
