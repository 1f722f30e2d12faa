#include "session/tokens/login5_manager.h"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/logging.h"
#include "session/core/component_log.h"
#include "session/http/http_client.h"
#include "session/http/http_message.h"
#include "session/tokens/hash_cash_task.h"
#include "session/tokens/login5_messages.h"
#include "session/tokens/sp_client.h"
#include "session/tokens/token_error.h"

namespace qs {
namespace {

constexpr std::string_view kTarget = "brackmoor_core::login5";
constexpr std::uint8_t kLoginTries = 3;
// Each puzzle may hold a blocking-pool thread for 5 s; an answer gets as many
// solved as the client token's exchange solves in all its tries.
constexpr int kMaxPuzzlesPerAnswer = 3;
constexpr auto kNegativeExpiryLifetime = std::chrono::seconds(3600);

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Login5Manager::Login5Manager(SessionWeak session) : session_(std::move(session)) { log_component_new("Login5Manager"); }

Login5Manager::~Login5Manager() { log_component_drop("Login5Manager"); }

asio::awaitable<Result<std::string>> Login5Manager::request(const login5::LoginRequest& request) {
  QS_CO_TRY_ASSIGN(Session session, session_.upgrade());
  QS_CO_TRY_ASSIGN(std::string client_token, co_await session.spclient()->client_token());
  QS_CO_TRY_ASSIGN(std::string base, session.options().endpoints.base_url(ServiceHost::kLogin5));
  HttpRequest http;
  http.method = "POST";
  http.uri = base + "/v3/login";
  if (!request.SerializeToString(&http.body)) {
    co_return fail(Error(ErrorKind::kInternal, "failed to serialize the login5 request"));
  }
  if (!is_valid_header_value(client_token)) {
    co_return fail(Error(ErrorKind::kInvalidArgument, "client token is not a valid header value"));
  }
  http.headers = {{"accept", "application/x-protobuf"}, {"client-token", std::move(client_token)}};
  co_return co_await session.http_client().request_body(std::move(http));
}

asio::awaitable<Result<void>> Login5Manager::handle_challenges(const Session& session,
                                                               const login5::LoginResponse& answer,
                                                               login5::LoginRequest& request) {
  QS_LOG_DEBUG(kTarget, "Received {} challenges, solving...", answer.challenges().challenges_size());
  int puzzles = 0;
  for (const login5::Challenge& challenge : answer.challenges().challenges()) {
    if (challenge.has_hashcash()) {
      if (++puzzles > kMaxPuzzlesPerAnswer) {
        co_return fail(token_error(TokenErrorCase::kRetriesFailed, std::to_string(kLoginTries)));
      }
      QS_CO_TRY_ASSIGN(HashCashSolution solved,
                       co_await solve_hash_cash_on(session.runtime().blocking, answer.login_context(),
                                                   challenge.hashcash().prefix(), challenge.hashcash().length()));
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(solved.took);
      const auto nanos = solved.took - seconds;
      QS_LOG_DEBUG(kTarget, "Solving hashcash took {}s {}ns", seconds.count(), nanos.count());
      login5::HashcashSolution& solution =
          *request.mutable_challenge_solutions()->add_solutions()->mutable_hashcash();
      solution.set_suffix(std::string(solved.suffix.begin(), solved.suffix.end()));
      solution.mutable_duration()->set_seconds(seconds.count());
      solution.mutable_duration()->set_nanos(static_cast<std::int32_t>(nanos.count()));
    } else if (challenge.has_code()) {
      co_return fail(token_error(TokenErrorCase::kCodeChallenge));
    } else {
      QS_LOG_DEBUG(kTarget, "Challenge was empty, skipping...");
    }
  }
  request.set_login_context(answer.login_context());
  co_return Result<void>{};
}

asio::awaitable<Result<Token>> Login5Manager::auth_token() {
  QS_CO_TRY_ASSIGN(Session session, session_.upgrade());
  const std::vector<std::uint8_t> auth_data = session.auth_data();
  if (auth_data.empty()) co_return fail(token_error(TokenErrorCase::kNoStoredCredentials));
  {
    quorvane::MutexLock lock(mutex_);
    if (auth_token_ && auth_token_->is_expired()) auth_token_.reset();
    if (auth_token_) co_return *auth_token_;
  }

  login5::LoginRequest login =
      first_login_request(session.client_id(), session.config().device_id, session.username(), auth_data);
  QS_CO_TRY_ASSIGN(std::string answer, co_await request(login));
  login5::LoginOk ok;
  for (std::uint8_t tries = 1;; ++tries) {
    QS_CO_TRY_ASSIGN(login5::LoginResponse response, parse_login_response(bytes_of(answer)));
    if (response.has_ok()) {
      ok = response.ok();
      break;
    }
    if (response.has_error()) {
      if (response.error() != kLoginErrorTimeout && response.error() != kLoginErrorTooManyAttempts) {
        co_return fail(token_error(TokenErrorCase::kFaultyRequest, std::string(login_error_name(response.error()))));
      }
      asio::steady_timer timer(co_await asio::this_coro::executor, session.options().timings.login5_retry);
      std::error_code ignored;  // a cancelled wait ends early, as the runtime stops
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    } else if (response.has_challenges()) {
      QS_CO_TRY_VOID(co_await handle_challenges(session, response, login));
    }
    if (tries >= kLoginTries) {
      co_return fail(token_error(TokenErrorCase::kRetriesFailed, std::to_string(kLoginTries)));
    }
    QS_CO_TRY_ASSIGN(std::string again, co_await request(login));
    answer = std::move(again);
  }

  Token token;
  token.access_token = ok.access_token();
  token.token_type = "Bearer";
  token.expires_in = ok.expires_in_seconds() < 0 ? kNegativeExpiryLifetime : std::chrono::seconds(ok.expires_in_seconds());
  token.timestamp = std::chrono::system_clock::now();
  {
    quorvane::MutexLock lock(mutex_);
    auth_token_ = token;
  }
  QS_LOG_TRACE(kTarget, "Got auth token: {}", debug_string(token));
  co_return token;
}

std::shared_ptr<Login5Manager> Session::login5() const {
  return component<Login5Manager>(ComponentSlot::kLogin5,
                                  [](SessionWeak weak) { return std::make_shared<Login5Manager>(std::move(weak)); });
}

}  // namespace qs
