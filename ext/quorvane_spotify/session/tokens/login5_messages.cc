/*
 * Builds the first login5 request, parses the service's answers into LoginResponse, and turns
 * login error values into names for messages.
 */
#include "session/tokens/login5_messages.h"

#include <array>

#include "base/proto_parse.h"
#include "session/tokens/token_error.h"

namespace qs {

// The client_info and stored_credential sub-messages are always created, even when every argument
// is empty. Only non-empty values are set inside them, so empty ones stay absent on the wire.
login5::LoginRequest first_login_request(std::string_view client_id, std::string_view device_id,
                                         std::string_view username, const std::vector<std::uint8_t>& auth_data) {
  login5::LoginRequest request;
  login5::ClientInfo& client = *request.mutable_client_info();
  if (!client_id.empty()) client.set_client_id(std::string(client_id));
  if (!device_id.empty()) client.set_device_id(std::string(device_id));
  login5::StoredCredential& stored = *request.mutable_stored_credential();
  if (!username.empty()) stored.set_username(std::string(username));
  if (!auth_data.empty()) stored.set_data(std::string(auth_data.begin(), auth_data.end()));
  return request;
}

Result<login5::LoginResponse> parse_login_response(std::span<const std::uint8_t> body) {
  login5::LoginResponse response;
  // Any parse failure becomes a kInvalidAnswer token error carrying the parser's text; the tests
  // see it as FailedPrecondition.
  if (auto failure = parse_proto(response, body)) return fail(token_error(TokenErrorCase::kInvalidAnswer, failure->text));
  return response;
}

std::string_view login_error_name(std::int32_t error) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "UNKNOWN_ERROR",     "INVALID_CREDENTIALS", "BAD_REQUEST",         "UNSUPPORTED_LOGIN_PROTOCOL", "TIMEOUT",
      "UNKNOWN_IDENTIFIER", "TOO_MANY_ATTEMPTS",  "INVALID_PHONENUMBER", "TRY_AGAIN_LATER"};
  // Negative and too-large values both read index 0, so 42 and -1 give UNKNOWN_ERROR.
  return error >= 0 && error < static_cast<std::int32_t>(kNames.size()) ? kNames[static_cast<std::size_t>(error)]
                                                                         : kNames[0];
}

}  // namespace qs
