// The engine's services over the library's layers, pointed at loopback fakes:
// the resolver names the fake access point and, as the service API host, the
// fake service, which also grants the tokens and plays the accounts host. The
// access point welcomes "canonical-user", then reports the country "SE" and
// the account's type. One session made with `config` and `cache`, not yet
// connected, on a runtime of the test's own.
//
//   LayerWorld world;
//   ASSERT_TRUE(world.run(world.session->connect(testkit::test_credentials())));
//
// Members end in reverse order: the session before the runtime, both before
// the fakes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/production/production_services.h"
#include "reserved_port.h"
#include "testkit/fake_access_point.h"
#include "testkit/fake_service.h"
#include "testkit/session_runtime.h"

namespace qs::testkit {

struct LayerWorld {
  explicit LayerWorld(const std::string& account_type = "premium",
                      SessionConfig config = SessionConfig::default_config(),
                      std::shared_ptr<Cache> cache = nullptr);

  template <typename T>
  T run(asio::awaitable<T> operation) {
    return runtime.run(std::move(operation));
  }

  // The user's browser: approves at once and follows the redirect with a
  // code and the state it was given.
  void follow_sign_in(const std::string& url);

  FakeAccessPoint access_point;
  FakeService service;
  TestRuntime runtime;
  Services services;
  std::shared_ptr<ServiceSession> session;
  quorvane::testing::ReservedPort redirect;
  std::string authorize_url;
  std::string browser_answer;
};

}  // namespace qs::testkit
