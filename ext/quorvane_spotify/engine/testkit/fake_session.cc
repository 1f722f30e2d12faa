/*
 * Answers each session operation from a copy of its script, taken under `mutex_`, and passes that
 * copy to `perform`. `perform` counts the call, marks it in flight, waits on the calling
 * coroutine's executor, and then returns either the scripted failure or the answer. `connect`
 * first takes any queued one-shot replies in order before falling back to the standing script, and
 * runs the `on_connected` action only after a success. User attributes become visible only once
 * their start time has passed.
 */
#include "engine/testkit/fake_session.h"

#include <algorithm>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/asio_coroutine_warnings.h"

namespace qs::testkit {

asio::awaitable<void> fake_wait(std::chrono::milliseconds delay, bool hang) {
  // With no hang and no positive delay, it returns without creating a timer or suspending.
  if (!hang && delay.count() <= 0) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  if (hang) {
    // A deadline that is never reached, so only cancelling the awaiting coroutine ends the wait.
    timer.expires_at(asio::steady_timer::time_point::max());
  } else {
    timer.expires_after(delay);
  }
  co_await timer.async_wait(asio::use_awaitable);
}

template <typename T>
asio::awaitable<Result<T>> FakeSession::perform(Operation operation, FakeReply<T> reply) {
  // Counted before the wait, so a call that is cancelled mid-wait still counts.
  ++calls_[operation];
  // The entry spans the wait, so a hanging or delayed call counts in flight until it ends or is
  // cancelled.
  const InFlight::Entry entry(in_flight_);
  co_await fake_wait(reply.delay, reply.hang);
  // The failure comes after the delay too, so a scripted error can also be made slow or to hang.
  if (reply.error) co_return fail(Error(*reply.error, "fake session"));
  co_return std::move(reply.answer);
}

FakeSession::FakeSession() {
  // The other scripts keep their default-constructed answers, for example an empty rootlist
  // string.
  connect_.answer = true;
  client_token_.answer = "client-token";
  login5_.answer = "login5-token";
}

void FakeSession::script_connect(FakeReply<bool> reply) {
  quorvane::MutexLock lock(mutex_);
  connect_ = std::move(reply);
}
void FakeSession::script_connects(std::vector<FakeReply<bool>> replies) {
  quorvane::MutexLock lock(mutex_);
  // Replaces any replies still queued rather than adding to them.
  connects_.assign(replies.begin(), replies.end());
}
void FakeSession::on_connected(std::function<void()> action) {
  quorvane::MutexLock lock(mutex_);
  on_connected_ = std::move(action);
}
void FakeSession::script_context(FakeReply<Context> reply) {
  quorvane::MutexLock lock(mutex_);
  context_ = std::move(reply);
}
void FakeSession::script_context_for(const std::string& uri, FakeReply<Context> reply) {
  quorvane::MutexLock lock(mutex_);
  context_for_[uri] = std::move(reply);
}
void FakeSession::script_rootlist(FakeReply<std::string> reply) {
  quorvane::MutexLock lock(mutex_);
  rootlist_ = std::move(reply);
}
void FakeSession::script_radio(FakeReply<std::string> reply) {
  quorvane::MutexLock lock(mutex_);
  radio_ = std::move(reply);
}
void FakeSession::script_client_token(FakeReply<std::string> reply) {
  quorvane::MutexLock lock(mutex_);
  client_token_ = std::move(reply);
}
void FakeSession::script_login5(FakeReply<std::string> reply) {
  quorvane::MutexLock lock(mutex_);
  login5_ = std::move(reply);
}

void FakeSession::set_user_attribute(const std::string& name, std::optional<std::string> value,
                                     std::chrono::milliseconds after) {
  quorvane::MutexLock lock(mutex_);
  if (value) {
    attributes_[name] = Attribute{*value, std::chrono::steady_clock::now() + after};
  } else {
    attributes_.erase(name);
  }
}

void FakeSession::set_user(std::string username, std::string country, std::vector<std::uint8_t> auth_data) {
  quorvane::MutexLock lock(mutex_);
  username_ = std::move(username);
  country_ = std::move(country);
  auth_data_ = std::move(auth_data);
}

std::vector<Credentials> FakeSession::connect_credentials() const {
  quorvane::MutexLock lock(mutex_);
  return connect_credentials_;
}

std::vector<std::string> FakeSession::context_uris() const {
  quorvane::MutexLock lock(mutex_);
  return context_uris_;
}

asio::awaitable<Result<void>> FakeSession::connect(Credentials credentials) {
  FakeReply<bool> reply;
  {
    quorvane::MutexLock lock(mutex_);
    // The credentials are recorded before the reply is chosen, so they are recorded even when the
    // connection fails.
    connect_credentials_.push_back(std::move(credentials));
    reply = connect_;
    if (!connects_.empty()) {
      reply = connects_.front();
      connects_.pop_front();
    }
  }
  auto pending = perform(kConnect, std::move(reply));
  // The `bool` answer is discarded; only whether it is an error matters.
  Result<bool> outcome = co_await std::move(pending);
  if (!outcome) co_return fail(std::move(outcome).error());
  std::function<void()> connected;
  {
    quorvane::MutexLock lock(mutex_);
    // The action is copied and run outside the lock, so it may call the session's own locked
    // members.
    connected = on_connected_;
  }
  if (connected) connected();
  co_return Result<void>{};
}

std::optional<std::string> FakeSession::user_attribute(std::string_view name) const {
  quorvane::MutexLock lock(mutex_);
  const auto found = attributes_.find(name);
  // An attribute set with `after` of 500 ms reads as none until 500 ms have passed; `std::less<>`
  // lets `find` take the `string_view` directly.
  if (found == attributes_.end() || std::chrono::steady_clock::now() < found->second.from) return std::nullopt;
  return found->second.value;
}

std::vector<std::uint8_t> FakeSession::auth_data() const {
  quorvane::MutexLock lock(mutex_);
  return auth_data_;
}

std::string FakeSession::username() const {
  quorvane::MutexLock lock(mutex_);
  return username_;
}

std::string FakeSession::country() const {
  quorvane::MutexLock lock(mutex_);
  return country_;
}

void FakeSession::shutdown() {
  ++shutdowns_;
  // The session is only marked invalid and counted; requests already in flight go on to their
  // scripted end.
  invalid_ = true;
}

asio::awaitable<Result<Context>> FakeSession::get_context(std::string uri) {
  FakeReply<Context> reply;
  {
    quorvane::MutexLock lock(mutex_);
    context_uris_.push_back(uri);
    const auto found = context_for_.find(uri);
    // A per-URI script wins over the default; for example, with only "a" scripted, a request for
    // "b" gets `context_`.
    reply = found != context_for_.end() ? found->second : context_;
  }
  auto pending = perform(kContext, std::move(reply));
  co_return co_await std::move(pending);
}

// The range arguments are ignored, and every call gets the same rootlist script.
asio::awaitable<Result<std::string>> FakeSession::get_rootlist(std::uint32_t, std::optional<std::uint32_t>) {
  auto pending = perform(kRootlist, scripted(&FakeSession::rootlist_));
  co_return co_await std::move(pending);
}

asio::awaitable<Result<std::string>> FakeSession::get_radio_for_track(SpotifyUri) {
  auto pending = perform(kRadio, scripted(&FakeSession::radio_));
  co_return co_await std::move(pending);
}

asio::awaitable<Result<std::string>> FakeSession::client_token() {
  auto pending = perform(kClientToken, scripted(&FakeSession::client_token_));
  co_return co_await std::move(pending);
}

asio::awaitable<Result<std::string>> FakeSession::login5_access_token() {
  auto pending = perform(kLogin5, scripted(&FakeSession::login5_));
  co_return co_await std::move(pending);
}

}  // namespace qs::testkit
