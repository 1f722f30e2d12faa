// TokenProvider: the session's slot for a list of tokens. Nothing in this
// system fills or reads it; it exists so the session ends its components in
// the order the service's clients expect.
#pragma once

#include <vector>

#include "common/mutex.h"
#include "session/core/session.h"
#include "session/tokens/token.h"

namespace qs {

class TokenProvider {
 public:
  explicit TokenProvider(SessionWeak session);  // "new TokenProvider"
  ~TokenProvider();                             // "drop TokenProvider"
  TokenProvider(const TokenProvider&) = delete;
  TokenProvider& operator=(const TokenProvider&) = delete;

 private:
  SessionWeak session_;
  quorvane::Mutex mutex_;
  [[maybe_unused]] std::vector<Token> tokens_ QUORVANE_GUARDED_BY(mutex_);
};

}  // namespace qs
