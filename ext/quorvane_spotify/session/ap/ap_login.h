// Signing in over the enciphered access-point connection: one Login packet
// (0xab) out, one answer in: APWelcome (0xac) gives the reusable credentials,
// AuthFailure (0xad) a refusal code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/error.h"
#include "session/ap/ap_transport.h"
#include "session/ids/credentials.h"

namespace qs {

inline constexpr std::uint8_t kPacketLogin = 0xab;
inline constexpr std::uint8_t kPacketApWelcome = 0xac;
inline constexpr std::uint8_t kPacketAuthFailure = 0xad;

enum class LoginFailureCode : std::int32_t {
  kProtocolError = 0,
  kTryAnotherAP = 2,
  kBadConnectionId = 5,
  kTravelRestriction = 9,
  kPremiumAccountRequired = 11,
  kBadCredentials = 12,
  kCouldNotValidateCredentials = 13,
  kAccountExists = 14,
  kExtraVerificationRequired = 15,
  kInvalidAppKey = 16,
  kApplicationBanned = 17,
};

// A received value; any value that names no code is ProtocolError.
LoginFailureCode login_failure_code_from_wire(std::int32_t value);
std::string_view login_failure_code_name(LoginFailureCode code);  // "BadCredentials"
std::string_view login_failure_code_text(LoginFailureCode code);  // "Bad credentials"

// "AUTHENTICATION_STORED_SPOTIFY_CREDENTIALS" and the others.
std::string_view credential_kind_name(CredentialKind kind);

// The cause of a refused login (AuthenticationError::LoginFailed), typed so
// that callers can read the code: text "Login failed with reason: <code
// text>", diagnostic LoginFailed(<code name>).
class LoginRefusal final : public ErrorCause {
 public:
  explicit LoginRefusal(LoginFailureCode code) : code_(code) {}
  LoginFailureCode code() const { return code_; }
  std::string text() const override;
  std::string diagnostic() const override;

 private:
  LoginFailureCode code_;
};

// The code of a refused login, or nullopt for every other error.
std::optional<LoginFailureCode> login_refusal_code(const Error& error);

// The variants of AuthenticationError as Errors:
//   LoginFailed(code)  PermissionDenied  "Login failed with reason: <code text>"
//   Packet(type)       Unimplemented     "invalid packet <type in decimal>"
//   Transport          Unavailable       "transport returned no data"
Error authentication_login_failed(LoginFailureCode code);
Error authentication_packet(std::uint8_t packet_type);
Error authentication_transport();

// The encoded ClientResponseEncrypted for these credentials.
std::vector<std::uint8_t> build_login_request(const Credentials& credentials, std::string_view device_id);

namespace connection {

// Sends the login request and reads exactly one answer (no time limit here).
// Answers the reusable credentials of a welcome (a kind outside 0..4 becomes
// 0), or an Error: the refusal, an unexpected packet, the end of the
// transport, its read or write failure, or a parse failure of the answer
// (FailedPrecondition). The secret bytes are never logged.
asio::awaitable<Result<Credentials>> authenticate(ApTransport& transport, Credentials credentials,
                                                  std::string device_id);

}  // namespace connection
}  // namespace qs
