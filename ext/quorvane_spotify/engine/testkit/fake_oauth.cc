/*
 * Provides a scripted OAuth factory for tests. It records every settings object it builds and can
 * be made to fail builds. The clients it builds call back into it for their token, and that call
 * either returns the scripted answer at once or blocks until cancel releases it. All of its state
 * sits under one mutex, and a condition variable wakes the blocked logins.
 */
#include "engine/testkit/fake_oauth.h"

namespace qs::testkit {

Result<std::string> ScriptedOAuthClient::get_access_token() {
  tl::expected<std::string, std::string> answer = login_();
  if (!answer) return fail(Error(ErrorKind::kUnknown, std::move(answer.error())));
  return std::move(*answer);
}

void FakeOAuth::fail_build(std::optional<std::string> text) {
  quorvane::MutexLock lock(mutex_);
  build_failure_ = std::move(text);
}

void FakeOAuth::script(TokenResult answer, bool block) {
  quorvane::MutexLock lock(mutex_);
  answer_ = std::move(answer);
  block_ = block;
}

void FakeOAuth::cancel(const std::string& text) {
  {
    quorvane::MutexLock lock(mutex_);
    ++cancels_;
    cancel_text_ = text;
  }
  released_.notify_all();
}

std::vector<OAuthSettings> FakeOAuth::built() const {
  quorvane::MutexLock lock(mutex_);
  return built_;
}

int FakeOAuth::logins_waiting() const {
  quorvane::MutexLock lock(mutex_);
  return waiting_;
}

Result<std::unique_ptr<OAuthClient>> FakeOAuth::build(OAuthSettings settings) {
  quorvane::MutexLock lock(mutex_);
  built_.push_back(std::move(settings));
  if (build_failure_) return fail(Error(ErrorKind::kUnknown, *build_failure_));
  // The client calls back into this FakeOAuth, so it must not outlive it.
  return std::make_unique<ScriptedOAuthClient>([this] { return wait_for_login(); });
}

FakeOAuth::TokenResult FakeOAuth::wait_for_login() {
  quorvane::MutexLock lock(mutex_);
  if (!block_) return answer_;
  // Takes a snapshot of the cancel count, so only a cancel that comes after this point releases
  // the wait. Earlier cancels do not.
  const std::uint64_t cancels = cancels_;
  ++waiting_;
  released_.wait(mutex_, [&]() QUORVANE_REQUIRES(mutex_) { return cancels_ != cancels; });
  --waiting_;
  // A blocked login always ends as a failure that carries the cancel text, and the scripted answer
  // is ignored in that case.
  return tl::unexpected<std::string>(cancel_text_);
}

}  // namespace qs::testkit
