// An OAuth service for tests that listens as the real client does: each login
// binds the redirect address's host and port (optionally only after a delay),
// takes the first request, answers it with "HTTP/1.1 200 OK\r\ncontent-length:
// {n}\r\n\r\n" and the page, and gives the token "token-{code}" for a request
// whose query carries code={code}, else the failure "Failed to receive code".
// A port it cannot bind gives "Failed to bind server to {address} ({reason})";
// no request within 20 s gives "no request"; a stop of the settings' token
// (checked every 5 ms) gives "stopped", before or after the bind. Nothing
// opens a browser: the test plays the browser with `browse`.
//
// Threading: every member may be called from any thread; `get_access_token`
// blocks its caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "common/mutex.h"
#include "engine/services.h"
#include "engine/testkit/fake_oauth.h"

namespace qs::testkit {

class ListeningOAuth final : public OAuthService {
 public:
  // Logins from now on bind only after `delay`.
  void set_bind_delay(std::chrono::milliseconds delay);

  std::vector<OAuthSettings> built() const;
  // Logins whose client has returned.
  int finished() const;

  Result<std::unique_ptr<OAuthClient>> build(OAuthSettings settings) override;

 private:
  tl::expected<std::string, std::string> listen(const OAuthSettings& settings);

  mutable quorvane::Mutex mutex_;
  std::chrono::milliseconds bind_delay_ QUORVANE_GUARDED_BY(mutex_){0};
  std::vector<OAuthSettings> built_ QUORVANE_GUARDED_BY(mutex_);
  int finished_ QUORVANE_GUARDED_BY(mutex_) = 0;
};

// What a browser saw of the listener's answer.
struct BrowserVisit {
  std::string response;  // status line, headers and body as sent
};

// Plays the browser: connects to 127.0.0.1:`port` (retrying for up to
// `limit` while nothing listens), sends `request` and reads the answer to its
// end. None when no listener appeared in time.
std::optional<BrowserVisit> browse(std::uint16_t port, const std::string& request,
                                   std::chrono::milliseconds limit = std::chrono::seconds(5));

// True when 127.0.0.1:`port` can be bound now (nobody listens there).
bool port_free(std::uint16_t port);

}  // namespace qs::testkit
