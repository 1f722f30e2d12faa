/*
 * Creates and ends the session's token holder, logging each as a component creation and drop.
 */
#include "session/tokens/token_provider.h"

#include "session/core/component_log.h"

namespace qs {

TokenProvider::TokenProvider(SessionWeak session) : session_(std::move(session)) {
  log_component_new("TokenProvider");
}

TokenProvider::~TokenProvider() { log_component_drop("TokenProvider"); }

}  // namespace qs
