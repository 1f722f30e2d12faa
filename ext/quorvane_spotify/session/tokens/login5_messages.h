// The login5 messages: the first request (client identity and stored
// credentials) and reading the service's answer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "login5.pb.h"

namespace qs {

login5::LoginRequest first_login_request(std::string_view client_id, std::string_view device_id,
                                         std::string_view username, const std::vector<std::uint8_t>& auth_data);

// FailedPrecondition when `body` is not a LoginResponse.
Result<login5::LoginResponse> parse_login_response(std::span<const std::uint8_t> body);

// "INVALID_CREDENTIALS" and the like; values outside 0..8 read "UNKNOWN_ERROR".
std::string_view login_error_name(std::int32_t error);

inline constexpr std::int32_t kLoginErrorTimeout = 4;
inline constexpr std::int32_t kLoginErrorTooManyAttempts = 6;

}  // namespace qs
