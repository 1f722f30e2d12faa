/*
 * Keeps one optional set of reusable credentials behind a mutex. remember and clear bump the
 * shared counter only when the stored value really changes, while set_from_json replaces or
 * removes it without counting. Readers get copies taken under the lock.
 */
#include "engine/lifecycle/stored_credentials.h"

#include <utility>

#include "engine/base/library_state.h"
#include "engine/base/text.h"
#include "engine/services.h"

namespace qs {

bool StoredCredentials::has() const {
  quorvane::MutexLock lock(mutex_);
  return credentials_.has_value();
}

std::optional<Credentials> StoredCredentials::load() const {
  quorvane::MutexLock lock(mutex_);
  return credentials_;
}

void StoredCredentials::clear() {
  std::optional<Credentials> removed;  // released outside the lock
  {
    quorvane::MutexLock lock(mutex_);
    removed = std::exchange(credentials_, std::nullopt);
  }
  // Counts only when something was stored, so a second clear of an empty store leaves the counter
  // alone.
  if (removed) counter_.fetch_add(1);
}

void StoredCredentials::remember(const ServiceSession& session) {
  std::vector<std::uint8_t> auth_data = session.auth_data();
  if (auth_data.empty()) return;
  Credentials reusable{session.username(), CredentialKind::kStoredSpotifyCredentials, std::move(auth_data)};
  {
    quorvane::MutexLock lock(mutex_);
    // Equal credentials return before counting, so a session reporting the same auth data again
    // signals no change.
    if (credentials_ == reusable) return;
    credentials_ = std::move(reusable);
  }
  counter_.fetch_add(1);
}

bool StoredCredentials::set_from_json(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  // Blank text removes what is stored but, unlike clear, never moves the counter.
  if (trimmed.empty()) {
    quorvane::MutexLock lock(mutex_);
    credentials_.reset();
    return true;
  }
  Result<Credentials> read = Credentials::deserialize(trimmed);
  if (!read || read->auth_data.empty()) return false;
  quorvane::MutexLock lock(mutex_);
  credentials_ = std::move(*read);
  return true;
}

std::string StoredCredentials::json() const {
  const std::optional<Credentials> copy = load();
  return copy ? copy->serialize() : std::string();
}

StoredCredentials& stored_credentials() {
  // Allocated on first call and never deleted, so the store outlives static destruction.
  static StoredCredentials& store = *new StoredCredentials(credentials_change_counter());
  return store;
}

}  // namespace qs
