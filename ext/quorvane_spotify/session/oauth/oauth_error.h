// The sign-in's failures: an OAuthError is the cause of the Error the sign-in
// fails with. Callers show the cause's text (`error.error().text()`), the
// engine as it is; the Error's kind sorts the failure for code.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace qs::oauth {

class OAuthError final : public ErrorCause {
 public:
  enum class Kind {
    kBadRedirectUri,       // the URI text, the URL parser's error
    kCodeNotFound,         // the URI text
    kStateMismatch,        // the URI text
    kStdinReadFailed,
    kListenerBindFailed,   // the socket address, the I/O error
    kListenerReadFailed,
    kListenerParseFailed,
    kListenerWriteFailed,
    kInvalidEndpointUri,
    kInvalidRedirectUri,   // the URI text, the URL parser's error
    kReceiveFailed,
    kExchangeFailed,       // the failure's text with its causes
  };

  explicit OAuthError(Kind kind, std::string first = {}, std::string second = {})
      : kind_(kind), first_(std::move(first)), second_(std::move(second)) {}

  Kind kind() const { return kind_; }
  std::string text() const override;
  // The variant and its payload: CodeNotFound("http://localhost/login").
  std::string diagnostic() const override;

 private:
  Kind kind_;
  std::string first_;
  std::string second_;
};

// The Error of a sign-in failure, its kind by the failure's row.
Error oauth_error(OAuthError::Kind kind, std::string first = {}, std::string second = {});

// The sign-in failure's kind, or nullopt for an error with another cause.
std::optional<OAuthError::Kind> oauth_error_kind(const Error& error);

}  // namespace qs::oauth
