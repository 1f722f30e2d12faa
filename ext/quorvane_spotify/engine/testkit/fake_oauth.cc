#include "engine/testkit/fake_oauth.h"

namespace qs::testkit {

namespace {

class FakeOAuthClient final : public OAuthClient {
 public:
  explicit FakeOAuthClient(std::function<tl::expected<std::string, std::string>()> login)
      : login_(std::move(login)) {}
  tl::expected<std::string, std::string> get_access_token() override { return login_(); }

 private:
  std::function<tl::expected<std::string, std::string>()> login_;
};

}  // namespace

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

tl::expected<std::unique_ptr<OAuthClient>, std::string> FakeOAuth::build(OAuthSettings settings) {
  quorvane::MutexLock lock(mutex_);
  built_.push_back(std::move(settings));
  if (build_failure_) return tl::unexpected<std::string>(*build_failure_);
  return std::make_unique<FakeOAuthClient>([this] { return wait_for_login(); });
}

FakeOAuth::TokenResult FakeOAuth::wait_for_login() {
  quorvane::MutexLock lock(mutex_);
  if (!block_) return answer_;
  const std::uint64_t cancels = cancels_;
  ++waiting_;
  released_.wait(mutex_, [&]() QUORVANE_REQUIRES(mutex_) { return cancels_ != cancels; });
  --waiting_;
  return tl::unexpected<std::string>(cancel_text_);
}

}  // namespace qs::testkit
