#include "session/oauth/oauth_error.h"

#include <fmt/format.h>

#include <cassert>
#include <string_view>

namespace qs::oauth {
namespace {

struct ErrorText {
  OAuthError::Kind kind;
  std::string_view pattern;  // "{}" takes the payload in order
};

constexpr ErrorText kErrorTexts[] = {
    {OAuthError::Kind::kBadRedirectUri, "Unable to parse redirect URI {} ({})"},
    {OAuthError::Kind::kCodeNotFound, "Auth code param not found in URI {}"},
    // A redirect whose state is not the one sent: another local program may
    // have reached the listener first.
    {OAuthError::Kind::kStateMismatch, "Auth state param does not match in URI {}"},
    {OAuthError::Kind::kStdinReadFailed, "Failed to read redirect URI from stdin"},
    {OAuthError::Kind::kListenerBindFailed, "Failed to bind server to {} ({})"},
    {OAuthError::Kind::kListenerReadFailed, "Failed to read redirect URI from HTTP request"},
    {OAuthError::Kind::kListenerParseFailed, "Failed to parse redirect URI from HTTP request"},
    {OAuthError::Kind::kListenerWriteFailed, "Failed to write HTTP response"},
    {OAuthError::Kind::kInvalidEndpointUri, "Invalid Spotify OAuth URI"},
    {OAuthError::Kind::kInvalidRedirectUri, "Invalid Redirect URI {} ({})"},
    {OAuthError::Kind::kReceiveFailed, "Failed to receive code"},
    {OAuthError::Kind::kExchangeFailed, "Failed to exchange code for access token ({})"},
};

}  // namespace

std::string OAuthError::text() const {
  for (const ErrorText& row : kErrorTexts) {
    if (row.kind == kind_) return fmt::format(fmt::runtime(row.pattern), first_, second_);
  }
  assert(false && "every kind has a row");
  return {};
}

}  // namespace qs::oauth
