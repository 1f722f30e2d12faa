// The session service for tests: hands out the sessions the test prepared (a
// fresh FakeSession once they are used up), keeps every SessionConfig it was
// given, and holds the unsupported-account flag the test sets.
//
// Threading: every member may be called from any thread.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "common/mutex.h"
#include "engine/services.h"
#include "engine/testkit/fake_session.h"

namespace qs::testkit {

class FakeSessionService final : public SessionService {
 public:
  // The session the next create_session hands out.
  void prepare(std::shared_ptr<FakeSession> session);
  void set_unsupported_account(bool set) { unsupported_ = set; }

  std::vector<SessionConfig> configs() const;
  std::vector<std::shared_ptr<FakeSession>> created() const;

  std::shared_ptr<ServiceSession> create_session(SessionConfig config, std::shared_ptr<Cache> cache,
                                                 ServiceRuntime runtime) override;
  bool unsupported_account() const override { return unsupported_.load(); }
  bool take_unsupported_account() override { return unsupported_.exchange(false); }

 private:
  std::atomic<bool> unsupported_{false};
  mutable quorvane::Mutex mutex_;
  std::deque<std::shared_ptr<FakeSession>> prepared_ QUORVANE_GUARDED_BY(mutex_);
  std::vector<SessionConfig> configs_ QUORVANE_GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<FakeSession>> created_ QUORVANE_GUARDED_BY(mutex_);
};

}  // namespace qs::testkit
