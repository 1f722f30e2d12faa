/*
 * Keeps the SpClient's shared record under one mutex and runs the client-token exchange.
 * client_token answers a kept, unexpired token. Otherwise it upgrades the weak session, builds the
 * first request from the session's client and device ids and the platform's OS version, and POSTs
 * it through client_token_request. A loop then reads each answer: a grant ends it and is stored,
 * and a challenge is solved on the runtime's blocking pool and answered. A refused or unsolved
 * challenge restarts with the first request until three tries are used. Session::spclient creates
 * the component lazily in its slot.
 */
#include "session/tokens/sp_client.h"

#include "base/logging.h"
#include "base/platform_info.h"
#include "session/core/component_log.h"
#include "session/http/http_client.h"
#include "session/tokens/client_token_messages.h"
#include "session/tokens/hash_cash_task.h"
#include "session/tokens/token_error.h"

namespace qs {
namespace {

// Log target for this file's debug and trace lines.
constexpr std::string_view kSpClientTarget = "brackmoor_core::spclient";
constexpr std::uint8_t kChallengeTries = 3;
// Values of response_type that the loop tells apart; any other value ends the exchange with
// kNoResponseType.
constexpr std::int32_t kResponseUnknown = 0;
constexpr std::int32_t kResponseGranted = 1;
constexpr std::int32_t kResponseChallenges = 2;

// Views the string's bytes without copying, so the view holds only while the string lives
// unchanged.
std::span<const std::uint8_t> text_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

SpClient::SpClient(SessionWeak session, platform::Registry& registry)
    : session_(std::move(session)), registry_(registry) {
  log_component_new("SpClient");
}

SpClient::~SpClient() { log_component_drop("SpClient"); }

std::optional<Token> SpClient::kept_client_token() {
  quorvane::MutexLock lock(mutex_);
  // Dropping an expired token here means the next caller sees none and runs a fresh exchange.
  if (client_token_ && client_token_->is_expired()) client_token_.reset();
  return client_token_;
}

void SpClient::store_client_token(Token token) {
  quorvane::MutexLock lock(mutex_);
  client_token_ = std::move(token);
}

std::optional<ApiAccessPoint> SpClient::accesspoint() const {
  quorvane::MutexLock lock(mutex_);
  return accesspoint_;
}

void SpClient::set_accesspoint(ApiAccessPoint accesspoint) {
  quorvane::MutexLock lock(mutex_);
  accesspoint_ = std::move(accesspoint);
}

void SpClient::drop_accesspoint() {
  quorvane::MutexLock lock(mutex_);
  accesspoint_.reset();
}

RequestStrategy SpClient::strategy() const {
  quorvane::MutexLock lock(mutex_);
  return strategy_;
}

// Fails if the session is gone or the endpoint has no base URL. It sends only an accept header,
// never a client-token header.
asio::awaitable<Result<std::string>> SpClient::client_token_request(const clienttoken::ClientTokenRequest& request) {
  QS_CO_TRY_ASSIGN(Session session, session_.upgrade());
  QS_CO_TRY_ASSIGN(std::string base, session.options().endpoints.base_url(ServiceHost::kClientToken));
  HttpRequest http;
  http.method = "POST";
  http.uri = base + "/v1/clienttoken";
  http.headers = {{"accept", "application/x-protobuf"}};
  if (!request.SerializeToString(&http.body)) {
    co_return fail(Error(ErrorKind::kInternal, "failed to serialize the client-token request"));
  }
  // Transport errors come back to the caller unchanged.
  co_return co_await session.http_client().request_body(std::move(http));
}

asio::awaitable<Result<std::string>> SpClient::client_token() {
  // The kept token is copied out under the lock, which is released before any await, so the mutex
  // is never held across the exchange.
  if (std::optional<Token> kept = kept_client_token()) co_return std::move(kept->access_token);
  QS_LOG_DEBUG(kSpClientTarget, "Client token unavailable or expired, requesting new token.");
  QS_CO_TRY_ASSIGN(Session session, session_.upgrade());
  const PlatformInfo platform(registry_);
  const clienttoken::ClientTokenRequest first = first_client_token_request(
      session.client_id(), session.config().device_id, windows_data(platform.os_version(), platform.os_build_number()));
  QS_CO_TRY_ASSIGN(std::string answer, co_await client_token_request(first));

  clienttoken::GrantedTokenResponse grant;
  // tries counts challenges met, and the loop increment also runs on continue, so an accepted
  // answer that meets another challenge uses up a try. With every answer refused, the requests run
  // first, answer, first, answer, first, answer, and the third refusal ends it at six requests.
  for (std::uint8_t tries = 1;; ++tries) {
    QS_CO_TRY_ASSIGN(clienttoken::ClientTokenResponse response, parse_client_token_response(text_bytes(answer)));
    if (response.response_type() == kResponseGranted) {
      QS_LOG_DEBUG(kSpClientTarget, "Received a granted token");
      grant = response.granted_token();
      break;
    }
    if (response.response_type() == kResponseUnknown) {
      co_return fail(token_error(TokenErrorCase::kUnknownResponseType, "RESPONSE_UNKNOWN"));
    }
    if (response.response_type() != kResponseChallenges) co_return fail(token_error(TokenErrorCase::kNoResponseType));

    QS_LOG_DEBUG(kSpClientTarget, "Received a hash cash challenge, solving...");
    // A service answering every accepted answer with a new challenge would
    // otherwise keep this loop going forever.
    if (tries > kChallengeTries) co_return fail(token_error(TokenErrorCase::kUnsolvedChallenges));
    // Only the first challenge of an answer is read and solved.
    if (response.challenges().challenges_size() == 0) co_return fail(token_error(TokenErrorCase::kNoChallenges));
    const clienttoken::HashCashParameters& parameters = response.challenges().challenges(0).hash_cash_parameters();
    // A prefix error, such as an odd length or a non-hex digit, ends the exchange at once rather
    // than counting a try.
    QS_CO_TRY_ASSIGN(std::string prefix, decode_hash_cash_prefix(parameters.prefix()));
    Result<HashCashSolution> solved =
        co_await solve_hash_cash_on(session.runtime().blocking, std::string(), std::move(prefix), parameters.length());
    if (solved) {
      QS_LOG_TRACE(kSpClientTarget, "Answering hash cash challenge");
      Result<std::string> accepted =
          co_await client_token_request(challenge_answer_request(response.challenges().state(), solved->suffix));
      if (accepted) {
        answer = std::move(*accepted);
        continue;
      }
      QS_LOG_TRACE(kSpClientTarget, "Answer not accepted {}/{}: {}", tries, kChallengeTries, accepted.error().text());
    } else {
      QS_LOG_TRACE(kSpClientTarget, "Unable to solve hash cash challenge {}/{}: {}", tries, kChallengeTries,
                   solved.error().text());
    }
    // A third failed try ends the exchange. Earlier ones resend the unchanged first request, and
    // an error from that resend also ends it.
    if (tries >= kChallengeTries) co_return fail(token_error(TokenErrorCase::kUnsolvedChallenges));
    QS_CO_TRY_ASSIGN(std::string again, co_await client_token_request(first));
    answer = std::move(again);
  }

  // The grant's refresh time sets the lifetime from now. The access token is copied before the
  // token is moved into the record.
  Token token = client_token_from_grant(grant, std::chrono::system_clock::now());
  std::string access_token = token.access_token;
  store_client_token(std::move(token));
  QS_LOG_TRACE(kSpClientTarget, "Got client token: {}", debug_string(grant));
  co_return access_token;
}

std::shared_ptr<SpClient> Session::spclient() const {
  // Created once for the session's slot; the factory gets the weak session, and the constructor's
  // default system registry applies.
  return component<SpClient>(ComponentSlot::kSpClient,
                             [](SessionWeak weak) { return std::make_shared<SpClient>(std::move(weak)); });
}

}  // namespace qs
