/*
 * Logs into the access point over an already enciphered transport. It builds the encrypted login
 * request from the credentials and the device id, sends it, and reads exactly one frame back. A
 * welcome frame becomes reusable credentials and a login-failure frame becomes a LoginRefusal
 * error; any other packet type is an unimplemented-packet error. One table maps failure codes to
 * their names and texts, and any value not in it falls back to its first entry. The serialized
 * request and the message's copy of the secret are both wiped once they are no longer needed.
 */
#include "session/ap/ap_login.h"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include "ap_login.pb.h"
#include "base/client_identity.h"
#include "base/logging.h"
#include "base/parse_error.h"
#include "base/proto_parse.h"
#include "session/ap/log_targets.h"

namespace qs {
namespace {

// What the login request says of this system.
constexpr int kProcessorFamily = 2;
constexpr int kOperatingSystem = 1;

struct FailureCodeInfo {
  LoginFailureCode code;
  std::string_view name;
  std::string_view text;
};

// The first entry is the fallback for both lookups below, so it must stay ProtocolError.
constexpr FailureCodeInfo kFailureCodes[] = {
    {LoginFailureCode::kProtocolError, "ProtocolError", "Protocol error"},
    {LoginFailureCode::kTryAnotherAP, "TryAnotherAP", "Try another access point"},
    {LoginFailureCode::kBadConnectionId, "BadConnectionId", "Bad connection ID"},
    {LoginFailureCode::kTravelRestriction, "TravelRestriction", "Travel restriction"},
    {LoginFailureCode::kPremiumAccountRequired, "PremiumAccountRequired", "Premium account required"},
    {LoginFailureCode::kBadCredentials, "BadCredentials", "Bad credentials"},
    {LoginFailureCode::kCouldNotValidateCredentials, "CouldNotValidateCredentials", "Could not validate credentials"},
    {LoginFailureCode::kAccountExists, "AccountExists", "Account exists"},
    {LoginFailureCode::kExtraVerificationRequired, "ExtraVerificationRequired", "Extra verification required"},
    {LoginFailureCode::kInvalidAppKey, "InvalidAppKey", "Invalid app key"},
    {LoginFailureCode::kApplicationBanned, "ApplicationBanned", "Application banned"},
};

// A linear search over the table; a code with no entry gives the first entry's name and text.
const FailureCodeInfo& failure_info(LoginFailureCode code) {
  for (const auto& info : kFailureCodes) {
    if (info.code == code) return info;
  }
  return kFailureCodes[0];
}

// Wire values 0 to 4 are cast as they are; anything else, negative values included, reads as
// user-pass.
CredentialKind credential_kind_from_wire(std::int32_t value) {
  return value >= 0 && value <= 4 ? static_cast<CredentialKind>(value) : CredentialKind::kUserPass;
}

// Two lowercase hex digits per byte, so {0x0A, 0xFF} gives "0aff".
std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const auto byte : bytes) fmt::format_to(std::back_inserter(out), "{:02x}", byte);
  return out;
}

// Only the parse text is kept, so missing required fields and malformed bytes give the same kind
// of error here.
Error parse_failure(ProtoParseFailure failure) { return protobuf_error(failure.text); }

}  // namespace

// Only values found in the table map to themselves; for example, an unknown 99 becomes
// ProtocolError.
LoginFailureCode login_failure_code_from_wire(std::int32_t value) {
  for (const auto& info : kFailureCodes) {
    if (static_cast<std::int32_t>(info.code) == value) return info.code;
  }
  return LoginFailureCode::kProtocolError;
}

std::string_view login_failure_code_name(LoginFailureCode code) { return failure_info(code).name; }
std::string_view login_failure_code_text(LoginFailureCode code) { return failure_info(code).text; }

std::string_view credential_kind_name(CredentialKind kind) {
  switch (kind) {
    case CredentialKind::kUserPass: return "AUTHENTICATION_USER_PASS";
    case CredentialKind::kStoredSpotifyCredentials: return "AUTHENTICATION_STORED_SPOTIFY_CREDENTIALS";
    case CredentialKind::kStoredFacebookCredentials: return "AUTHENTICATION_STORED_FACEBOOK_CREDENTIALS";
    case CredentialKind::kSpotifyToken: return "AUTHENTICATION_SPOTIFY_TOKEN";
    case CredentialKind::kFacebookToken: return "AUTHENTICATION_FACEBOOK_TOKEN";
  }
  // Reached for enum values outside the listed enumerators.
  return "AUTHENTICATION_USER_PASS";
}

// For example, kBadCredentials gives "Login failed with reason: Bad credentials", while
// diagnostic() gives "LoginFailed(BadCredentials)".
std::string LoginRefusal::text() const {
  return fmt::format("Login failed with reason: {}", login_failure_code_text(code_));
}

std::string LoginRefusal::diagnostic() const { return fmt::format("LoginFailed({})", login_failure_code_name(code_)); }

// Answers a code only when the error's cause is a LoginRefusal, so transport and parse failures
// give nullopt.
std::optional<LoginFailureCode> login_refusal_code(const Error& error) {
  const auto* refusal = dynamic_cast<const LoginRefusal*>(&error.error());
  if (refusal == nullptr) return std::nullopt;
  return refusal->code();
}

Error authentication_login_failed(LoginFailureCode code) {
  return Error(ErrorKind::kPermissionDenied, std::make_unique<LoginRefusal>(code));
}

Error authentication_packet(std::uint8_t packet_type) {
  return Error(ErrorKind::kUnimplemented,
               std::make_unique<ComponentError>("Packet", fmt::format("invalid packet {}", packet_type),
                                                std::to_string(packet_type)));
}

Error authentication_transport() {
  return Error(ErrorKind::kUnavailable, std::make_unique<ComponentError>("Transport", "transport returned no data"));
}

std::vector<std::uint8_t> build_login_request(const Credentials& credentials, std::string_view device_id) {
  ap::ClientResponseEncrypted request;
  auto* identity = request.mutable_login_identity();
  // An absent user name leaves the field unset instead of sending an empty one.
  if (credentials.username) identity->set_user_name(*credentials.username);
  identity->set_credential_kind(static_cast<std::int32_t>(credentials.auth_type));
  identity->set_credential_data(std::string(credentials.auth_data.begin(), credentials.auth_data.end()));
  auto* system = request.mutable_system_description();
  system->set_processor_family(kProcessorFamily);
  system->set_operating_system(kOperatingSystem);
  system->set_system_text(std::string(ClientIdentity::kSystemText));
  system->set_device_identifier(std::string(device_id));
  request.set_client_version_text(std::string(ClientIdentity::kClientVersionText));

  // ByteSizeLong caches the message sizes that SerializeWithCachedSizesToArray relies on, so it
  // must run first.
  std::vector<std::uint8_t> encoded(request.ByteSizeLong());
  request.SerializeWithCachedSizesToArray(encoded.data());
  // The request held the secret: wipe the message's copy.
  std::string* secret = identity->mutable_credential_data();
  OPENSSL_cleanse(secret->data(), secret->size());
  return encoded;
}

namespace connection {

asio::awaitable<Result<Credentials>> authenticate(ApTransport& transport, Credentials credentials,
                                                  std::string device_id) {
  std::vector<std::uint8_t> request = build_login_request(credentials, device_id);
  QS_LOG_DEBUG(kConnectionLogTarget, "Authenticating with AP using {}", credential_kind_name(credentials.auth_type));
  // The send result is held rather than checked at once, so the serialized request is wiped on
  // both the success and the failure path.
  auto sent = co_await transport.send(kPacketLogin, request);
  OPENSSL_cleanse(request.data(), request.size());
  QS_CO_TRY_VOID(std::move(sent));

  QS_CO_TRY_ASSIGN(auto next, co_await transport.next_frame());
  // An empty optional from the transport means no frame came back, which is reported as a
  // transport error.
  if (!next.has_value()) co_return fail(authentication_transport());
  const ApFrame& frame = *next;

  switch (frame.packet_type) {
    case kPacketApWelcome: {
      ap::APWelcome welcome;
      if (auto failure = parse_proto(welcome, frame.payload)) co_return fail(parse_failure(std::move(*failure)));
      Credentials reusable;
      // The reusable credentials are built only from the welcome message; nothing from the
      // credentials passed in is carried over.
      reusable.username = welcome.canonical_user_name();
      reusable.auth_type = credential_kind_from_wire(welcome.reusable_credential_kind());
      const std::string& data = welcome.reusable_credential_data();
      reusable.auth_data.assign(data.begin(), data.end());
      co_return reusable;
    }
    case kPacketAuthFailure: {
      ap::APLoginFailed refusal;
      if (auto failure = parse_proto(refusal, frame.payload)) co_return fail(parse_failure(std::move(*failure)));
      // Unknown failure codes reach the caller as ProtocolError through the table fallback.
      co_return fail(authentication_login_failed(login_failure_code_from_wire(refusal.failure_code())));
    }
    default:
      // Logs the whole unexpected payload in hex at trace level before refusing the packet.
      QS_LOG_TRACE(kConnectionLogTarget, "Did not expect packet {:#04x} with payload {}", frame.packet_type,
                   hex(frame.payload));
      co_return fail(authentication_packet(frame.packet_type));
  }
}

}  // namespace connection
}  // namespace qs
