/*
 * Logs the dealer registries' creation and end, and looks up a uri among the message handlers
 * while holding the mutex.
 */
#include "session/core/dealer_manager.h"

#include "session/core/component_log.h"

namespace qs {

DealerManager::DealerManager(SessionWeak session) : session_(std::move(session)) {
  log_component_new("DealerManager");
}

DealerManager::~DealerManager() { log_component_drop("DealerManager"); }

bool DealerManager::has_message_handler(std::string_view uri) const {
  quorvane::MutexLock lock(mutex_);
  return message_handlers_.contains(std::string(uri));
}

}  // namespace qs
