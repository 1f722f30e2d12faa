#include "session/tokens/client_token_messages.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/client_identity.h"
#include "base/proto_parse.h"
#include "session/tokens/token_error.h"

namespace qs {
namespace {

constexpr std::int32_t kRequestClientData = 1;
constexpr std::int32_t kRequestChallengeAnswers = 2;
constexpr std::int32_t kChallengeHashCash = 3;
constexpr std::int32_t kMachineX64 = 0x8664;
constexpr std::int32_t kUnparsableBuild = 21370;
constexpr auto kNegativeRefreshLifetime = std::chrono::seconds(7200);

// A decimal floating-point text cut toward zero and clamped; 10 (the major
// version of every supported system) when it is not a number at all.
std::int32_t os_major_from(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    value = !text.empty() && text.front() == '-' ? -HUGE_VAL : HUGE_VAL;
  } else if (error != std::errc() || end != text.data() + text.size()) {
    return 10;
  }
  if (std::isnan(value)) return 0;
  if (value <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (value >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

std::int32_t os_build_from(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return kUnparsableBuild;
  return value;
}

int hex_digit(char symbol) {
  if (symbol >= '0' && symbol <= '9') return symbol - '0';
  if (symbol >= 'a' && symbol <= 'f') return symbol - 'a' + 10;
  if (symbol >= 'A' && symbol <= 'F') return symbol - 'A' + 10;
  return -1;
}

}  // namespace

clienttoken::WindowsData windows_data(std::string_view os_version, const std::optional<std::string>& os_build_number) {
  clienttoken::WindowsData windows;
  // Zero stays unset: the service's encoder leaves zero fields out.
  if (const std::int32_t major = os_major_from(os_version); major != 0) windows.set_os_major(major);
  if (const std::int32_t build = os_build_from(os_build_number.value_or("0")); build != 0) windows.set_os_build(build);
  windows.set_platform_id(2);
  windows.set_value_6(9);
  windows.set_image_machine(kMachineX64);
  windows.set_pe_machine(kMachineX64);
  windows.set_flag_10(true);
  return windows;
}

clienttoken::ClientTokenRequest first_client_token_request(std::string_view client_id, std::string_view device_id,
                                                           const clienttoken::WindowsData& windows) {
  clienttoken::ClientTokenRequest request;
  request.set_request_type(kRequestClientData);
  clienttoken::ClientData& data = *request.mutable_client_data();
  data.set_app_version(std::string(ClientIdentity::kClientTokenVersionText));
  if (!client_id.empty()) data.set_client_id(std::string(client_id));
  clienttoken::DeviceData& device = *data.mutable_device_data();
  *device.mutable_platform_data()->mutable_windows() = windows;
  if (!device_id.empty()) device.set_device_id(std::string(device_id));
  return request;
}

clienttoken::ClientTokenRequest challenge_answer_request(std::string state, std::span<const std::uint8_t, 16> suffix) {
  clienttoken::ClientTokenRequest request;
  request.set_request_type(kRequestChallengeAnswers);
  clienttoken::ChallengeAnswersRequest& answers = *request.mutable_challenge_answers();
  if (!state.empty()) answers.set_state(std::move(state));
  clienttoken::ChallengeAnswer& answer = *answers.add_answers();
  answer.set_challenge_type(kChallengeHashCash);
  answer.mutable_hash_cash()->set_suffix(fmt::format("{:02X}", fmt::join(suffix, "")));
  return request;
}

Result<clienttoken::ClientTokenResponse> parse_client_token_response(std::span<const std::uint8_t> body) {
  clienttoken::ClientTokenResponse response;
  if (auto failure = parse_proto(response, body)) return fail(token_error(TokenErrorCase::kInvalidAnswer, failure->text));
  return response;
}

Token client_token_from_grant(const clienttoken::GrantedTokenResponse& grant,
                              std::chrono::system_clock::time_point now) {
  Token token;
  token.access_token = grant.token();
  token.token_type = "client-token";
  token.expires_in = grant.refresh_after_seconds() < 0 ? kNegativeRefreshLifetime
                                                       : std::chrono::seconds(grant.refresh_after_seconds());
  for (const auto& domain : grant.domains()) token.scopes.push_back(domain.domain());
  token.timestamp = now;
  return token;
}

std::string debug_string(const clienttoken::GrantedTokenResponse& grant) {
  std::vector<std::string> domains;
  for (const auto& domain : grant.domains()) domains.push_back(domain.domain());
  return fmt::format(
      "GrantedTokenResponse {{ token: <redacted, {} bytes>, expires_after_seconds: {}, refresh_after_seconds: {}, "
      "domains: {} }}",
      grant.token().size(), grant.expires_after_seconds(), grant.refresh_after_seconds(), domains);
}

Result<std::string> decode_hash_cash_prefix(std::string_view hex) {
  if (hex.size() % 2 != 0) {
    return fail(token_error(TokenErrorCase::kUndecodablePrefix, fmt::format("invalid length at {}", hex.size())));
  }
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_digit(hex[i]);
    const int low = hex_digit(hex[i + 1]);
    if (high < 0 || low < 0) {
      return fail(token_error(TokenErrorCase::kUndecodablePrefix,
                              fmt::format("invalid symbol at {}", high < 0 ? i : i + 1)));
    }
    bytes.push_back(static_cast<char>((high << 4) | low));
  }
  return bytes;
}

}  // namespace qs
