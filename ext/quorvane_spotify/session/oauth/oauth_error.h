// The sign-in's failures. Callers show `text()`; there is no conversion to
// the library's Error, as the engine takes the text as it is.
#pragma once

#include <string>

namespace qs::oauth {

class [[nodiscard]] OAuthError {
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
  std::string text() const;

 private:
  Kind kind_;
  std::string first_;
  std::string second_;
};

}  // namespace qs::oauth
