/*
 * Builds a session whose resolver answers with the fake access point's address. Its endpoints and
 * HTTP options come from the fake service, and it trusts the shared test RSA key. `connect` runs
 * the session's connect on the test runtime.
 */
#include "testkit/session_fixture.h"

#include <vector>

#include "session/core/session_connect.h"

namespace qs::testkit {

Credentials test_credentials() { return Credentials{"alice", CredentialKind::kStoredSpotifyCredentials, {1, 2, 3}}; }

SessionFixture::SessionFixture(FakeApScript script, std::shared_ptr<Cache> cache, SessionTimings timings)
    : access_point(std::move(script)) {
  const std::string here = "127.0.0.1:" + std::to_string(access_point.port());
  // The same address is repeated once per allowed attempt, so every retry reaches the same fake.
  service.set_resolve_answer(std::vector<std::string>(kMaxAccessPointAttempts, here), {"dealer:443"},
                             {"spclient:443"});
  SessionOptions options;
  options.endpoints = service.endpoints();
  options.http = service.http_options();
  options.access_point.server_key_modulus = TestRsaKey::shared().modulus();
  options.timings = timings;
  session.emplace(
      Session::create(SessionConfig::default_config(), std::move(cache), runtime.runtime(), std::move(options)));
}

Result<void> SessionFixture::connect(Credentials credentials, bool store_credentials) {
  return runtime.run(session->connect(std::move(credentials), store_credentials));
}

}  // namespace qs::testkit
