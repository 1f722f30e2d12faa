// The token a sign-in ends with, read from the token endpoint's JSON answer.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qs::oauth {

// The answer's token_type: "bearer" and "mac" in any case, else an extension.
class TokenType {
 public:
  enum class Kind { kBearer, kMac, kExtension };
  static TokenType from_text(std::string_view text);
  Kind kind() const { return kind_; }
  const std::string& extension() const { return extension_; }
  // "Bearer", "Mac" or Extension("<text>")
  std::string name() const;
  bool operator==(const TokenType&) const = default;

 private:
  Kind kind_ = Kind::kBearer;
  std::string extension_;
};

struct OAuthToken {
  std::string access_token;
  std::string refresh_token;  // empty when the answer has none
  std::chrono::steady_clock::time_point expires_at;
  TokenType token_type;
  std::vector<std::string> scopes;
};

// The token of a 2xx answer received at `received_at`: expires_in or 3600 s,
// the scope field split on blanks or else `requested_scopes`. When the body is
// no token answer, a JSON error (FailedPrecondition) whose text names what is
// wrong.
Result<OAuthToken> token_from_response(std::string_view body, std::chrono::steady_clock::time_point received_at,
                                       const std::vector<std::string>& requested_scopes);

// The answer's fields for a trace line, with the tokens redacted.
std::string token_diagnostic(const OAuthToken& token);

}  // namespace qs::oauth
