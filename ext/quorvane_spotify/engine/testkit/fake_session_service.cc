/*
 * Hands out prepared FakeSessions first in, first out, or a fresh default one when none is left;
 * it records each config and each session in the order of the calls and ignores the cache and
 * runtime it is given.
 */
#include "engine/testkit/fake_session_service.h"

#include <utility>

namespace qs::testkit {

void FakeSessionService::prepare(std::shared_ptr<FakeSession> session) {
  quorvane::MutexLock lock(mutex_);
  prepared_.push_back(std::move(session));
}

std::vector<SessionConfig> FakeSessionService::configs() const {
  quorvane::MutexLock lock(mutex_);
  return configs_;
}

std::vector<std::shared_ptr<FakeSession>> FakeSessionService::created() const {
  quorvane::MutexLock lock(mutex_);
  return created_;
}

std::shared_ptr<ServiceSession> FakeSessionService::create_session(SessionConfig config, std::shared_ptr<Cache>,
                                                                   ServiceRuntime) {
  quorvane::MutexLock lock(mutex_);
  std::shared_ptr<FakeSession> session;
  if (prepared_.empty()) {
    session = std::make_shared<FakeSession>();
  } else {
    session = std::move(prepared_.front());
    prepared_.pop_front();
  }
  // Recorded under the same lock as `created_`, so index i of `configs()` belongs to index i of
  // `created()`.
  configs_.push_back(std::move(config));
  created_.push_back(session);
  return session;
}

}  // namespace qs::testkit
