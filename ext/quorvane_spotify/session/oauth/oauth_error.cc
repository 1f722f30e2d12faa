/*
 * Builds the sign-in's failures from one table. Each kind has a row giving its name, the ErrorKind
 * the wrapping Error gets, and a fmt pattern whose "{}" places take first_ and then second_.
 * oauth_error wraps an OAuthError cause in an Error of its row's kind, and oauth_error_kind gets
 * the kind back through dynamic_cast. A new Kind needs a row: without one, row_of asserts, and
 * with asserts off it falls back to the first row.
 */
#include "session/oauth/oauth_error.h"

#include <fmt/format.h>

#include <cassert>
#include <memory>
#include <string_view>

namespace qs::oauth {
namespace {

struct ErrorRow {
  OAuthError::Kind kind;
  std::string_view name;
  ErrorKind error_kind;
  std::string_view pattern;  // "{}" takes the payload in order
};

// Rows are found by a linear search, so their order does not matter.
constexpr ErrorRow kErrorRows[] = {
    {OAuthError::Kind::kBadRedirectUri, "BadRedirectUri", ErrorKind::kInvalidArgument,
     "Unable to parse redirect URI {} ({})"},
    {OAuthError::Kind::kCodeNotFound, "CodeNotFound", ErrorKind::kInvalidArgument,
     "Auth code param not found in URI {}"},
    // A redirect whose state is not the one sent: another local program may
    // have reached the listener first.
    {OAuthError::Kind::kStateMismatch, "StateMismatch", ErrorKind::kPermissionDenied,
     "Auth state param does not match in URI {}"},
    {OAuthError::Kind::kStdinReadFailed, "StdinReadFailed", ErrorKind::kUnavailable,
     "Failed to read redirect URI from stdin"},
    {OAuthError::Kind::kListenerBindFailed, "ListenerBindFailed", ErrorKind::kUnavailable,
     "Failed to bind server to {} ({})"},
    {OAuthError::Kind::kListenerReadFailed, "ListenerReadFailed", ErrorKind::kUnavailable,
     "Failed to read redirect URI from HTTP request"},
    {OAuthError::Kind::kListenerParseFailed, "ListenerParseFailed", ErrorKind::kInvalidArgument,
     "Failed to parse redirect URI from HTTP request"},
    {OAuthError::Kind::kListenerWriteFailed, "ListenerWriteFailed", ErrorKind::kUnavailable,
     "Failed to write HTTP response"},
    // The accounts host is the build's: unset or unusable, no sign-in can start.
    {OAuthError::Kind::kInvalidEndpointUri, "InvalidEndpointUri", ErrorKind::kFailedPrecondition,
     "Invalid Spotify OAuth URI"},
    {OAuthError::Kind::kInvalidRedirectUri, "InvalidRedirectUri", ErrorKind::kInvalidArgument,
     "Invalid Redirect URI {} ({})"},
    // Only a stopped sign-in ends without a code.
    {OAuthError::Kind::kReceiveFailed, "ReceiveFailed", ErrorKind::kCancelled, "Failed to receive code"},
    // The token request failed after its retries, or the answer gave no token.
    {OAuthError::Kind::kExchangeFailed, "ExchangeFailed", ErrorKind::kUnauthenticated,
     "Failed to exchange code for access token ({})"},
};

const ErrorRow& row_of(OAuthError::Kind kind) {
  for (const ErrorRow& row : kErrorRows) {
    if (row.kind == kind) return row;
  }
  assert(false && "every kind has a row");
  return kErrorRows[0];
}

}  // namespace

std::string OAuthError::text() const {
  // fmt::runtime is needed because the pattern is only known at run time. Unused arguments are
  // ignored, and payload braces stay text because they are arguments, not part of the pattern.
  return fmt::format(fmt::runtime(row_of(kind_).pattern), first_, second_);
}

std::string OAuthError::diagnostic() const {
  const ErrorRow& row = row_of(kind_);
  std::string payload;
  for (std::size_t at = row.pattern.find("{}"), index = 0; at != std::string_view::npos;
       at = row.pattern.find("{}", at + 2), ++index) {
    if (index > 0) payload += ", ";
    payload += debug_quote(index == 0 ? first_ : second_);
  }
  if (payload.empty()) return std::string(row.name);
  return std::string(row.name) + "(" + payload + ")";
}

Error oauth_error(OAuthError::Kind kind, std::string first, std::string second) {
  // The Error's kind comes from the row, so callers can sort failures without reading the text.
  return Error(row_of(kind).error_kind, std::make_unique<OAuthError>(kind, std::move(first), std::move(second)));
}

std::optional<OAuthError::Kind> oauth_error_kind(const Error& error) {
  const auto* cause = dynamic_cast<const OAuthError*>(&error.error());
  if (cause == nullptr) return std::nullopt;
  return cause->kind();
}

}  // namespace qs::oauth
