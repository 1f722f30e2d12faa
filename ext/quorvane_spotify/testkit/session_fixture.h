// A session wired to fakes: the resolver names a FakeAccessPoint (six times,
// one entry per connect attempt), every HTTP host is a FakeService, and the
// session trusts both. Members end in reverse order: the session first, then
// the runtime, then the fakes.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "session/core/session.h"
#include "testkit/eventually.h"
#include "testkit/fake_access_point.h"
#include "testkit/fake_service.h"
#include "testkit/session_runtime.h"

namespace qs::testkit {

// Logs in with a stored record for "alice".
Credentials test_credentials();

struct SessionFixture {
  explicit SessionFixture(FakeApScript script = {}, std::shared_ptr<Cache> cache = nullptr,
                          SessionTimings timings = {});

  // Connects on the runtime, bounded in time.
  Result<void> connect(Credentials credentials = test_credentials(), bool store_credentials = false);

  FakeAccessPoint access_point;
  FakeService service;
  TestRuntime runtime;
  std::optional<Session> session;
};

}  // namespace qs::testkit
