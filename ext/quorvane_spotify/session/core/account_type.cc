/*
 * Checks an account's "type" attribute and records an unsupported type in one process-wide atomic
 * flag. check_account_type logs an error and an info line and sets the flag. Other code either
 * peeks at the flag or reads and clears it.
 */
#include "session/core/account_type.h"

#include <atomic>
#include <string_view>

#include "base/error.h"
#include "base/logging.h"
#include "session/core/component_log.h"

namespace qs {
namespace {

std::atomic<bool> g_unsupported_account{false};

}  // namespace

void check_account_type(const UserAttributes& attributes) {
  const auto type = attributes.find("type");
  // The comparison is exact and case-sensitive, so "Premium" and an empty type are both flagged.
  if (type == attributes.end() || type->second == "premium") return;
  QS_LOG_ERROR(kSessionTarget, "brackmoor does not support {} accounts.", debug_quote(type->second));
  QS_LOG_INFO(kSessionTarget, "Please support Spotify and your artists and sign up for a premium account.");
  // The flag stays set until take_unsupported_account_flag clears it; a later premium check does
  // not clear it.
  g_unsupported_account.store(true, std::memory_order_relaxed);
}

bool unsupported_account_flag() { return g_unsupported_account.load(std::memory_order_relaxed); }

// With concurrent takers, only one of them sees true.
bool take_unsupported_account_flag() { return g_unsupported_account.exchange(false, std::memory_order_relaxed); }

}  // namespace qs
