// The reusable credentials the library keeps for the application, and the
// counter by which the application learns that the engine stored different
// ones or removed them. The application installs or clears them itself through
// `set_from_json`, which never moves the counter.
//
// The auth data is the user's secret: nothing here logs it.
//
// Threading: every member may be called from any thread; each takes the one
// lock for its own work and releases it before anything else is called.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/mutex.h"
#include "session/ids/credentials.h"

namespace qs {

class ServiceSession;

class StoredCredentials {
 public:
  explicit StoredCredentials(std::atomic<std::uint64_t>& change_counter) : counter_(change_counter) {}

  bool has() const;
  std::optional<Credentials> load() const;
  // Removes them; counts a change when some were stored.
  void clear();
  // Stores the session's reusable credentials (type 1, its user name) unless
  // it returned none; counts a change unless equal ones were stored.
  void remember(const ServiceSession& session);

  // The application's text: blank (Unicode white space) removes what is
  // stored; otherwise credentials JSON with non-empty auth data replaces it.
  // False, with nothing changed, for anything else. The counter stays.
  bool set_from_json(std::string_view text);
  // Credentials JSON, or "" when none are stored.
  std::string json() const;

 private:
  std::atomic<std::uint64_t>& counter_;
  mutable quorvane::Mutex mutex_;
  std::optional<Credentials> credentials_ QUORVANE_GUARDED_BY(mutex_);
};

// The library's store, counting in credentials_change_counter(); created on
// first use and never destroyed.
StoredCredentials& stored_credentials();

}  // namespace qs
