// The token endpoints of FakeService: "/v1/clienttoken" and "/v3/login" grant
// by default; tests queue challenges, refusals and errors ahead of that with
// FakeService::enqueue, then check what the client sent.
//
//   install_token_routes(fixture.service);
//   fixture.service.enqueue("POST", kClientTokenPath, protobuf_response(client_token_challenge("s", "00", 8)));
//
// Answers the client sent are checked with SHA-1 directly (hash_cash_holds),
// never with the product's solver.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testkit/fake_service.h"

namespace qs::testkit {

inline constexpr std::string_view kClientTokenPath = "/v1/clienttoken";
inline constexpr std::string_view kLoginPath = "/v3/login";
// What the default routes grant.
inline constexpr std::string_view kGrantedClientToken = "client-token-1";
inline constexpr std::string_view kGrantedBearer = "bearer-1";

void install_token_routes(FakeService& service);
ScriptedResponse protobuf_response(std::string body, int status = 200);

std::string client_token_granted(std::string token, std::int32_t refresh_after_seconds,
                                 const std::vector<std::string>& domains = {});
std::string client_token_challenge(std::string state, std::string prefix_hex, std::int32_t length);
// A challenges answer whose challenge has no hash-cash parameters.
std::string client_token_challenge_without_parameters(std::string state);
std::string client_token_response_type(std::int32_t type);

std::string login_ok(std::string access_token, std::int32_t expires_in_seconds);
std::string login_error(std::int32_t error);
struct LoginChallenge {
  enum Kind { kHashcash, kCode, kEmpty } kind = kHashcash;
  std::string prefix;
  std::int32_t length = 0;
};
std::string login_challenges(std::string login_context, const std::vector<LoginChallenge>& challenges);

// True when SHA-1(prefix || suffix), in its last eight bytes, ends in at least
// `length` zero bits and the suffix's first half is SHA-1(context)'s bytes
// 12..19 plus its second half.
bool hash_cash_holds(std::string_view context, std::string_view prefix, std::int32_t length,
                     std::span<const std::uint8_t> suffix);

}  // namespace qs::testkit
