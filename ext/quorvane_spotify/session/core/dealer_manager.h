// DealerManager: the registries of dealer message and request handlers, by
// uri. Nothing in this system registers a handler or starts the dealer
// connection, so both stay empty and every lookup answers false.
//
// Threading: the registries are under the component mutex.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "common/mutex.h"
#include "session/core/session.h"

namespace qs {

class DealerManager {
 public:
  explicit DealerManager(SessionWeak session);  // "new DealerManager"
  ~DealerManager();                             // "drop DealerManager"
  DealerManager(const DealerManager&) = delete;
  DealerManager& operator=(const DealerManager&) = delete;

  bool has_message_handler(std::string_view uri) const;

 private:
  SessionWeak session_;
  mutable quorvane::Mutex mutex_;
  std::unordered_set<std::string> message_handlers_ QUORVANE_GUARDED_BY(mutex_);
  [[maybe_unused]] std::unordered_set<std::string> request_handlers_ QUORVANE_GUARDED_BY(mutex_);
};

}  // namespace qs
