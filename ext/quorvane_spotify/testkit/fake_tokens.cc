/*
 * Builds the protobuf bodies that the fake client-token and login endpoints answer with, installs
 * the default granting routes, and checks a client's hash-cash answer with SHA-1.
 * install_token_routes combines client_token_granted and login_ok with protobuf_response. The
 * challenge, type and error builders are meant for FakeService::enqueue, so they are answered
 * once, ahead of those routes.
 */
#include "testkit/fake_tokens.h"

#include <bit>

#include <openssl/sha.h>

#include "client_token.pb.h"
#include "login5.pb.h"

namespace qs::testkit {
namespace {

// Reads the digest's last eight bytes as one big-endian integer, most significant byte first.
std::uint64_t last_eight_bytes(const unsigned char (&digest)[SHA_DIGEST_LENGTH]) {
  std::uint64_t value = 0;
  for (int i = 12; i < 20; ++i) value = (value << 8) | digest[i];
  return value;
}

// Each byte shifts the total left by 8, so {0x01, 0x02} gives 0x0102; from a ninth byte on, the
// earliest bytes are shifted out.
std::uint64_t big_endian(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (const std::uint8_t byte : bytes) value = (value << 8) | byte;
  return value;
}

}  // namespace

ScriptedResponse protobuf_response(std::string body, int status) {
  ScriptedResponse response;
  response.status = status;
  // A reason is set only for non-200 statuses; a 200 keeps whatever the server uses by default.
  if (status != 200) response.reason = "Refused";
  response.headers = {{"Content-Type", "application/x-protobuf"}};
  response.body = std::move(body);
  return response;
}

void install_token_routes(FakeService& service) {
  // Both routes grant every POST whatever its body, each with 3600 s, so challenges only appear
  // when a test queues them.
  service.route("POST", std::string(kClientTokenPath), [](const RecordedRequest&) {
    return protobuf_response(client_token_granted(std::string(kGrantedClientToken), 3600));
  });
  service.route("POST", std::string(kLoginPath),
                [](const RecordedRequest&) { return protobuf_response(login_ok(std::string(kGrantedBearer), 3600)); });
}

std::string client_token_granted(std::string token, std::int32_t refresh_after_seconds,
                                 const std::vector<std::string>& domains) {
  clienttoken::ClientTokenResponse response;
  response.set_response_type(1);
  clienttoken::GrantedTokenResponse& grant = *response.mutable_granted_token();
  grant.set_token(std::move(token));
  // Expiry is twice the refresh time, so 3600 gives 7200.
  grant.set_expires_after_seconds(refresh_after_seconds * 2);
  grant.set_refresh_after_seconds(refresh_after_seconds);
  // With the default empty list, no domains are added.
  for (const std::string& domain : domains) grant.add_domains()->set_domain(domain);
  return response.SerializeAsString();
}

std::string client_token_challenge(std::string state, std::string prefix_hex, std::int32_t length) {
  clienttoken::ClientTokenResponse response;
  response.set_response_type(2);
  clienttoken::TokenChallengesResponse& challenges = *response.mutable_challenges();
  challenges.set_state(std::move(state));
  clienttoken::TokenChallenge& challenge = *challenges.add_challenges();
  challenge.set_challenge_type(1);
  challenge.mutable_hash_cash_parameters()->set_length(length);
  challenge.mutable_hash_cash_parameters()->set_prefix(std::move(prefix_hex));
  return response.SerializeAsString();
}

std::string client_token_challenge_without_parameters(std::string state) {
  clienttoken::ClientTokenResponse response;
  response.set_response_type(2);
  response.mutable_challenges()->set_state(std::move(state));
  // The challenge carries only text parameters, so no hash_cash_parameters message is present.
  response.mutable_challenges()->add_challenges()->mutable_text_parameters()->set_value("x");
  return response.SerializeAsString();
}

std::string client_token_response_type(std::int32_t type) {
  clienttoken::ClientTokenResponse response;
  // Only the type is set, so a test can send a type with no matching body.
  response.set_response_type(type);
  return response.SerializeAsString();
}

std::string login_ok(std::string access_token, std::int32_t expires_in_seconds) {
  login5::LoginResponse response;
  // The username is always "alice", the same user that prepare_spclient_session sets.
  response.mutable_ok()->set_username("alice");
  response.mutable_ok()->set_access_token(std::move(access_token));
  response.mutable_ok()->set_expires_in_seconds(expires_in_seconds);
  return response.SerializeAsString();
}

std::string login_error(std::int32_t error) {
  login5::LoginResponse response;
  response.set_error(error);
  return response.SerializeAsString();
}

std::string login_challenges(std::string login_context, const std::vector<LoginChallenge>& challenges) {
  login5::LoginResponse response;
  login5::Challenges& list = *response.mutable_challenges();
  for (const LoginChallenge& entry : challenges) {
    login5::Challenge& challenge = *list.add_challenges();
    // An entry of kind kEmpty adds a challenge with no field set.
    if (entry.kind == LoginChallenge::kHashcash) {
      challenge.mutable_hashcash()->set_prefix(entry.prefix);
      challenge.mutable_hashcash()->set_length(entry.length);
    } else if (entry.kind == LoginChallenge::kCode) {
      challenge.set_code("");
    }
  }
  response.set_login_context(std::move(login_context));
  return response.SerializeAsString();
}

bool hash_cash_holds(std::string_view context, std::string_view prefix, std::int32_t length,
                     std::span<const std::uint8_t> suffix) {
  // The suffix is two 8-byte halves, a sum and a counter, so any other size fails at once.
  if (suffix.size() != 16) return false;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(context.data()), context.size(), digest);
  const std::uint64_t counter = big_endian(suffix.subspan(8, 8));
  // The addition wraps at 2^64, so a digest tail of all 0xFF bytes plus a counter of 1 must be
  // matched by a first half of zero.
  if (big_endian(suffix.subspan(0, 8)) != last_eight_bytes(digest) + counter) return false;
  std::string message(prefix);
  // The second hash runs over the prefix bytes as given, followed by all 16 suffix bytes.
  message.append(reinterpret_cast<const char*>(suffix.data()), suffix.size());
  SHA1(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);
  // countr_zero counts zero bits at the end of the digest and returns 64 when those eight bytes
  // are all zero. Length 8 needs a last byte of 0x00, and length 0 always holds. A negative length
  // becomes a large unsigned value and fails.
  return static_cast<std::uint32_t>(length) <= static_cast<std::uint32_t>(std::countr_zero(last_eight_bytes(digest)));
}

}  // namespace qs::testkit
