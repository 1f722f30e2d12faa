#include "engine/lifecycle/browser_login.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <exception>
#include <new>
#include <stop_token>
#include <utility>
#include <variant>
#include <vector>

#include "base/asio_coroutine_warnings.h"
#include "base/fatal.h"
#include "base/no_throw_awaitable.h"
#include "base/one_shot.h"
#include "base/session_config.h"
#include "engine/base/text.h"
#include "engine/engine_context.h"

namespace qs {

namespace {

using namespace std::chrono_literals;

// What the OAuth client answers to the cancel request (a redirect without a
// code); also the answer of a cancelled login whose client ended otherwise or
// was not waiting yet.
Error cancelled_by_user() {
  return Error(ErrorKind::kCancelled,
               "OAuth: Auth code param not found in URI http://localhost/login?error=cancelled");
}

// Awaitables are made in statements of their own (base/co_await_operands.h).

// The blocking job, whatever it throws turned into the task's failure.
BrowserLoginResult run_guarded(OAuthService& oauth, std::string page, std::stop_token stop) {
  try {
    return run_browser_login(oauth, std::move(page), std::move(stop));
  } catch (const std::bad_alloc&) {
    fatal("out of memory");
  } catch (const std::exception& failure) {
    return fail(Error(ErrorKind::kInternal, std::string("OAuth task: ") + failure.what()));
  } catch (...) {
    return fail(Error(ErrorKind::kInternal, "OAuth task: unknown failure"));
  }
}

// The user's cancel, as the wait receives it.
struct CancelRequest {};

// How a login's wait ended: the blocking job answered, the user cancelled, or
// the time limit passed.
struct LoginEnd {
  enum class Kind : std::uint8_t { kAnswered, kCancelled, kTimedOut };
  Kind kind = Kind::kAnswered;
  Result<BrowserLoginResult> answer;
};

// Runs on a strand: the parts of an `||` must not complete on two threads at once.
asio::awaitable<LoginEnd> wait_for_end(OneShot<BrowserLoginResult>::Receiver receiver,
                                       OneShot<CancelRequest>::Receiver cancel, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto answered = receiver.receive();
  auto cancelled = cancel.receive();
  auto timed_out = timer.async_wait(kNoThrowAwaitable);
  auto racing = std::move(answered) || std::move(cancelled) || std::move(timed_out);
  auto first = co_await std::move(racing);
  if (first.index() == 0) co_return LoginEnd{LoginEnd::Kind::kAnswered, std::move(std::get<0>(first))};
  co_return LoginEnd{first.index() == 1 ? LoginEnd::Kind::kCancelled : LoginEnd::Kind::kTimedOut, {}};
}

}  // namespace

// One login's OAuth client, from the start of its blocking job until the
// client has returned and so let go of the redirect port.
class BrowserLogin::ClientRun {
 public:
  void mark_returned() {
    quorvane::MutexLock lock(mutex_);
    returned_ = true;
    changed_.notify_all();
  }
  // Until the client has returned, `stop` is stopped or `limit` passed.
  void await_returned(const std::stop_token& stop, std::chrono::milliseconds limit) {
    quorvane::MutexLock lock(mutex_);
    (void)changed_.wait_for(mutex_, stop, limit, [&]() QUORVANE_REQUIRES(mutex_) { return returned_; });
  }

 private:
  quorvane::Mutex mutex_;
  quorvane::CondVar changed_;
  bool returned_ QUORVANE_GUARDED_BY(mutex_) = false;
};

// One login from its start until its wait has ended.
struct BrowserLogin::Attempt {
  explicit Attempt(OneShot<CancelRequest>::Sender cancel) : cancelled(std::move(cancel)) {}
  // Set by `cancel`: the client's own failure, should it answer first, is
  // reported as the cancel it was caused by.
  std::atomic<bool> cancel_requested{false};
  // Stops this login's client only; the next login has a source of its own.
  std::stop_source stop;
  // Sent by the first `cancel` (the one that sets `cancel_sent`); holds the
  // wake-up when the wait has not begun yet.
  std::atomic<bool> cancel_sent{false};
  OneShot<CancelRequest>::Sender cancelled;
  std::shared_ptr<ClientRun> client = std::make_shared<ClientRun>();
};

BrowserLoginResult run_browser_login(OAuthService& oauth, std::string page, std::stop_token stop) {
  OAuthSettings settings{std::string(kDesktopClientId), std::string(kLoginRedirectUri),
                         std::vector<std::string>(kLoginScopes.begin(), kLoginScopes.end()), std::move(page),
                         std::move(stop)};
  auto client = oauth.build(std::move(settings));
  if (!client) return fail(Error(ErrorKind::kUnavailable, "OAuth client: " + client.error().error().text()));
  auto token = (*client)->get_access_token();
  if (!token) return fail(Error(ErrorKind::kUnavailable, "OAuth: " + token.error().error().text()));
  return Credentials{std::nullopt, CredentialKind::kSpotifyToken,
                     std::vector<std::uint8_t>(token->begin(), token->end())};
}

asio::awaitable<void> send_login_cancel_request() {
  using namespace asio::experimental::awaitable_operators;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(executor);
  asio::steady_timer limit(executor, BrowserLogin::kCancelConnectLimit);
  const asio::ip::tcp::endpoint listener(asio::ip::address_v4::loopback(), kLoginPort);
  auto connecting = socket.async_connect(listener, kNoThrowAwaitable);
  auto waiting = limit.async_wait(kNoThrowAwaitable);
  const auto first = co_await (std::move(connecting) || std::move(waiting));
  if (first.index() != 0 || std::get<0>(std::get<0>(first))) co_return;
  auto writing = asio::async_write(socket, asio::buffer(kLoginCancelRequest.data(), kLoginCancelRequest.size()),
                                   kNoThrowAwaitable);
  co_await std::move(writing);
}

asio::awaitable<BrowserLoginResult> BrowserLogin::run(EngineContext& context) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  const auto strand = asio::make_strand(executor);
  auto [cancel_sender, cancel_receiver] = OneShot<CancelRequest>::create();
  auto attempt = std::make_shared<Attempt>(std::move(cancel_sender));
  std::shared_ptr<ClientRun> previous;
  {
    quorvane::MutexLock lock(attempt_mutex_);
    attempt_ = attempt;
    previous = std::exchange(last_client_, attempt->client);
  }
  in_progress_ = true;
  {
    quorvane::MutexLock lock(pending_url_mutex_);
    pending_url_.reset();
  }

  // The job holds nothing tied to the runtime: it may outlive the login.
  auto [sender, receiver] = OneShot<BrowserLoginResult>::create();
  std::string login_page = page();
  asio::post(context.runtime.blocking,
             [sender = std::move(sender), oauth = context.services.oauth, login_page = std::move(login_page),
              stop = attempt->stop.get_token(), previous = std::move(previous), client = attempt->client]() mutable {
               // A cancelled or timed-out login's client may still be letting go of the port.
               if (previous) previous->await_returned(stop, kPortHandOverLimit);
               previous.reset();
               BrowserLoginResult result = run_guarded(*oauth, std::move(login_page), std::move(stop));
               client->mark_returned();
               (void)std::move(sender).send(std::move(result));
             });

  auto waiting = asio::co_spawn(
      strand, wait_for_end(std::move(receiver), std::move(cancel_receiver), context.timings.browser_login_limit),
      asio::use_awaitable);
  LoginEnd end = co_await std::move(waiting);

  BrowserLoginResult result = fail(cancelled_by_user());
  switch (end.kind) {
    case LoginEnd::Kind::kAnswered: {
      Result<BrowserLoginResult>& answer = end.answer;
      if (answer) {
        result = std::move(*answer);
      } else {
        result = fail(Error(ErrorKind::kInternal, "OAuth task: " + answer.error().text()));
      }
      if (!result && attempt->cancel_requested) result = fail(cancelled_by_user());
      break;
    }
    case LoginEnd::Kind::kCancelled:
      break;
    case LoginEnd::Kind::kTimedOut: {
      // Cancelled as `cancel` does, but awaited: nothing of this login reaches
      // the port once it has ended.
      attempt->stop.request_stop();
      auto knocking = send_login_cancel_request();
      co_await std::move(knocking);
      result = fail(Error(ErrorKind::kDeadlineExceeded, "OAuth: no login in the browser"));
      break;
    }
  }

  in_progress_ = false;
  {
    quorvane::MutexLock lock(attempt_mutex_);
    if (attempt_ == attempt) attempt_.reset();
  }
  co_return result;
}

void BrowserLogin::set_page(std::string html) {
  std::string previous;  // released outside the lock
  quorvane::MutexLock lock(page_mutex_);
  previous = std::exchange(page_, std::move(html));
}

std::string BrowserLogin::page() const {
  std::string copy;
  {
    quorvane::MutexLock lock(page_mutex_);
    copy = page_;
  }
  if (trim_white_space(copy).empty()) return std::string(kBuiltInLoginPage);
  return copy;
}

void BrowserLogin::cancel() {
  if (!in_progress_.load()) return;
  std::shared_ptr<Attempt> attempt;
  {
    quorvane::MutexLock lock(attempt_mutex_);
    attempt = attempt_;
  }
  if (!attempt) return;
  attempt->cancel_requested = true;
  // Ends the client's wait even when it binds the port only after this.
  attempt->stop.request_stop();
  asio::io_context io;
  asio::co_spawn(io, send_login_cancel_request(), asio::detached);
  io.run();
  // Woken last: the login ends only after the loopback request is over. A
  // send after the wait ended fails, and there is nothing left to wake.
  if (!attempt->cancel_sent.exchange(true)) (void)std::move(attempt->cancelled).send(CancelRequest{});
}

std::optional<std::string> BrowserLogin::take_pending_url() {
  quorvane::MutexLock lock(pending_url_mutex_);
  return std::exchange(pending_url_, std::nullopt);
}

BrowserLogin& browser_login() {
  static BrowserLogin& login = *new BrowserLogin;
  return login;
}

}  // namespace qs
