// Token: a bearer token the service handed out, with its lifetime and the
// moment it arrived, so that a kept token is reused until shortly before it
// runs out.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qs {

struct Token {
  std::string access_token;
  std::chrono::nanoseconds expires_in{0};  // counted from `timestamp`
  std::string token_type;
  std::vector<std::string> scopes;
  std::chrono::system_clock::time_point timestamp;

  // Expired once `timestamp` plus the lifetime less 10 s lies strictly before
  // `now`; a lifetime under 10 whole seconds leaves no margin at all. The wall
  // clock, so a change of the system time moves expiry with it.
  bool is_expired(std::chrono::system_clock::time_point now) const;
  bool is_expired() const { return is_expired(std::chrono::system_clock::now()); }
};

// "Token { access_token: <redacted, N bytes>, expires_in: ..., ... }": the
// token itself never reaches a log.
std::string debug_string(const Token& token);

}  // namespace qs
