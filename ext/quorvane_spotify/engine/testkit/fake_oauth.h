// An OAuth service for tests: records what each client was built with, then
// answers a scripted token or failure, or blocks (as a browser login does)
// until the test cancels it.
//
// Threading: every member may be called from any thread; `get_access_token`
// blocks its caller as the real one does.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "common/mutex.h"
#include "engine/services.h"

namespace qs::testkit {

// A client whose login answers the token or the failure's display text that
// `login` returns.
class ScriptedOAuthClient final : public OAuthClient {
 public:
  explicit ScriptedOAuthClient(std::function<tl::expected<std::string, std::string>()> login)
      : login_(std::move(login)) {}
  Result<std::string> get_access_token() override;

 private:
  std::function<tl::expected<std::string, std::string>()> login_;
};

class FakeOAuth final : public OAuthService {
 public:
  using TokenResult = tl::expected<std::string, std::string>;

  // Building fails with this text from now on (none: builds).
  void fail_build(std::optional<std::string> text);
  // What a login answers; with `block`, it waits for `cancel` first.
  void script(TokenResult answer, bool block = false);
  // Ends every blocked login with the failure `text`.
  void cancel(const std::string& text = "Failed to receive code");

  std::vector<OAuthSettings> built() const;
  int logins_waiting() const;

  Result<std::unique_ptr<OAuthClient>> build(OAuthSettings settings) override;

 private:
  TokenResult wait_for_login();

  mutable quorvane::Mutex mutex_;
  quorvane::CondVar released_;
  std::optional<std::string> build_failure_ QUORVANE_GUARDED_BY(mutex_);
  TokenResult answer_ QUORVANE_GUARDED_BY(mutex_) = TokenResult("fake-access-token");
  bool block_ QUORVANE_GUARDED_BY(mutex_) = false;
  int waiting_ QUORVANE_GUARDED_BY(mutex_) = 0;
  std::uint64_t cancels_ QUORVANE_GUARDED_BY(mutex_) = 0;
  std::string cancel_text_ QUORVANE_GUARDED_BY(mutex_);
  std::vector<OAuthSettings> built_ QUORVANE_GUARDED_BY(mutex_);
};

}  // namespace qs::testkit
