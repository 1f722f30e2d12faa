/*
 * Decides whether a kept token counts as expired, and renders a token for logs with the access
 * token replaced by its byte length.
 */
#include "session/tokens/token.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace qs {

bool Token::is_expired(std::chrono::system_clock::time_point now) const {
  using std::chrono::seconds;
  // The span the token may be used: its lifetime less 10 s, or zero when the lifetime cut to whole
  // seconds is under 10. 3600 s gives 3590 s; 9999 ms cuts to 9 s and gives 0.
  const std::chrono::nanoseconds margin =
      std::chrono::duration_cast<seconds>(expires_in) < seconds(10) ? std::chrono::nanoseconds(0)
                                                                    : expires_in - seconds(10);
  return timestamp + std::chrono::duration_cast<std::chrono::system_clock::duration>(margin) < now;
}

std::string debug_string(const Token& token) {
  // Both durations print as whole seconds plus a nine-digit nanosecond fraction, so 3600 s reads
  // "3600.000000000s".
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(token.timestamp.time_since_epoch());
  return fmt::format(
      "Token {{ access_token: <redacted, {} bytes>, expires_in: {}.{:09}s, token_type: {:?}, scopes: {}, "
      "timestamp: {}.{:09}s }}",
      token.access_token.size(), token.expires_in.count() / 1000000000, token.expires_in.count() % 1000000000,
      token.token_type, token.scopes, since_epoch.count() / 1000000000, since_epoch.count() % 1000000000);
}

}  // namespace qs
