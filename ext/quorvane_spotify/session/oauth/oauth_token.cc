/*
 * Turns the token endpoint's JSON body into an OAuthToken and formats a token for logs with its
 * secrets hidden. token_from_response needs access_token and token_type as strings. It defaults
 * expires_in to 3600 s when that field is absent or null, and falls back to the requested scopes
 * when the answer gives none. expires_at counts from the caller's received_at. TokenType matches
 * the two known types without regard to case and keeps any other text as an extension.
 */
#include "session/oauth/oauth_token.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdint>

#include "base/json_reader.h"
#include "base/parse_error.h"

namespace qs::oauth {
namespace {

// Folds only ASCII A–Z; all other bytes must match exactly.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Splits on single spaces only, and skips empty pieces: "a  b " gives {"a", "b"}. Tabs are not
// separators.
std::vector<std::string> split_on_blanks(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at < text.size()) {
    // When no space is left, find gives npos, which is clamped to the text's end.
    const std::size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) parts.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

}  // namespace

// "BEARER" gives kBearer, while "pop" gives kExtension with its text kept as it was sent.
TokenType TokenType::from_text(std::string_view text) {
  TokenType type;
  if (equals_ignoring_case(text, "bearer")) {
    type.kind_ = Kind::kBearer;
  } else if (equals_ignoring_case(text, "mac")) {
    type.kind_ = Kind::kMac;
  } else {
    type.kind_ = Kind::kExtension;
    type.extension_ = std::string(text);
  }
  return type;
}

std::string TokenType::name() const {
  switch (kind_) {
    case Kind::kBearer: return "Bearer";
    case Kind::kMac: return "Mac";
    case Kind::kExtension: return "Extension(" + debug_quote(extension_) + ")";
  }
  // Reached only when kind_ holds a value outside the enum.
  return {};
}

Result<OAuthToken> token_from_response(std::string_view body, std::chrono::steady_clock::time_point received_at,
                                       const std::vector<std::string>& requested_scopes) {
  JsonDocument answer;
  if (!read_json(answer, body) || !answer.IsObject()) return fail(json_error("the answer is no JSON object"));
  const JsonNode* access_token = json_member(answer, "access_token");
  const JsonNode* token_type = json_member(answer, "token_type");
  if (access_token == nullptr || !access_token->IsString()) {
    return fail(json_error("the answer has no access_token text"));
  }
  if (token_type == nullptr || !token_type->IsString()) {
    return fail(json_error("the answer has no token_type text"));
  }
  OAuthToken token;
  token.access_token = json_string_view(*access_token);
  token.token_type = TokenType::from_text(json_string_view(*token_type));
  // Used when expires_in is absent or null; a field of any other type must pass the check below.
  std::int64_t expires_in = 3600;
  if (const JsonNode* field = json_member(answer, "expires_in"); field != nullptr && !field->IsNull()) {
    // Rejects negative, fractional and non-numeric values, and anything above 2^40 (1099511627776)
    // seconds.
    if (!field->IsUint64() || field->GetUint64() > (std::uint64_t{1} << 40)) {
      return fail(json_error("the answer's expires_in is no number of seconds"));
    }
    expires_in = static_cast<std::int64_t>(field->GetUint64());
  }
  token.expires_at = received_at + std::chrono::seconds(expires_in);
  // An absent or non-string refresh_token leaves the field empty, which token_diagnostic prints as
  // None.
  if (const JsonNode* field = json_member(answer, "refresh_token"); field != nullptr && field->IsString()) {
    token.refresh_token = json_string_view(*field);
  }
  // A scope of "streaming" gives {"streaming"} even when more scopes were requested.
  if (const JsonNode* field = json_member(answer, "scope"); field != nullptr && field->IsString()) {
    token.scopes = split_on_blanks(json_string_view(*field));
  } else {
    token.scopes = requested_scopes;
  }
  return token;
}

// The access token is always redacted, and the refresh token shows only whether it is present. The
// doubled braces print literal braces, and the scopes are joined by single spaces.
std::string token_diagnostic(const OAuthToken& token) {
  return fmt::format(
      "TokenResponse {{ access_token: AccessToken([redacted]), token_type: {}, refresh_token: {}, "
      "scopes: {} }}",
      token.token_type.name(), token.refresh_token.empty() ? "None" : "Some(RefreshToken([redacted]))",
      fmt::join(token.scopes, " "));
}

}  // namespace qs::oauth
