// The login record and its one-line JSON text:
//   {"username":<string or null>,"auth_type":<0..4>,"auth_data":"<base64>"}
// auth_data is the user's reusable secret: never log it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qs {

// The numbers are what the JSON text and the login messages carry.
enum class CredentialKind : std::uint8_t {
  kUserPass = 0,                   // AUTHENTICATION_USER_PASS
  kStoredSpotifyCredentials = 1,   // AUTHENTICATION_STORED_SPOTIFY_CREDENTIALS
  kStoredFacebookCredentials = 2,  // AUTHENTICATION_STORED_FACEBOOK_CREDENTIALS
  kSpotifyToken = 3,               // AUTHENTICATION_SPOTIFY_TOKEN
  kFacebookToken = 4,              // AUTHENTICATION_FACEBOOK_TOKEN
};

struct Credentials {
  std::optional<std::string> username;
  CredentialKind auth_type = CredentialKind::kUserPass;
  std::vector<std::uint8_t> auth_data;

  bool operator==(const Credentials&) const = default;

  // Compact, members in the order username, auth_type, auth_data.
  std::string serialize() const;

  // One object (members in any order; "encoded_auth_blob" is another name of
  // "auth_data"; unknown members skipped; a member given twice refused) or an
  // array of exactly the three values, then only JSON whitespace. auth_type
  // must be an integer 0..4 ("Invalid enum value"), auth_data canonical
  // base64. Nesting is limited to 128 levels. Errors are FailedPrecondition.
  static Result<Credentials> deserialize(std::string_view text);
};

}  // namespace qs
