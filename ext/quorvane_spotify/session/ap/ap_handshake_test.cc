/*
 * Checks the handshake pieces one layer at a time. The hello and response bytes are compared with
 * golden layouts, and the Diffie-Hellman values with OpenSSL's own modular exponentiation. The
 * session keys are compared with HMAC-SHA1 computed by hand. A whole handshake is then run against
 * a fake access point on loopback, both for success and for a table of scripted failures. The fake
 * access point records what it saw, such as whether the challenge answer matched and whether a
 * response arrived, so the tests can check the client's side effects as well as its result.
 */
#include "session/ap/ap_handshake.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

#include <asio/connect.hpp>

#include "base/io_error.h"
#include "session/ap/ap_session_keys.h"
#include "session/ap/dh_key_pair.h"
#include "testkit/concat_bytes.h"
#include "testkit/fake_access_point.h"
#include "testkit/run_coroutine.h"

namespace qs {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testkit::concat;
using testkit::FakeAccessPoint;
using testkit::FakeApScript;
using testkit::FakeHandshake;
using testkit::run_coroutine;
using testkit::TestRsaKey;

// The hello laid out by hand from the message tables, for a 96- or 95-byte value.
TEST(ApHandshake, ClientHelloGoldenBytes) {
  const Bytes nonce(16, 0xA5);
  const Bytes build = {0x52, 0x0E, 0x50, 0x00, 0xA0, 0x01, 0x00, 0xF0, 0x01, 0x27,
                       0xC0, 0x02, 0xE2, 0xCA, 0x9C, 0x3B, 0xF0, 0x01, 0x00};
  const Bytes tail = concat({{0xE2, 0x03, 0x10}, nonce, {0xB2, 0x04, 0x01, 0x1E}});

  const Bytes value96(96, 0x11);
  const Bytes expected96 = concat({{0x00, 0x04, 0x00, 0x00, 0x00, 0x9A}, build,
                                   {0x92, 0x03, 0x67, 0x52, 0x65, 0x52, 0x60}, value96, {0xA0, 0x01, 0x01}, tail});
  // The length prefix (6 bytes) plus the serialized message add up to the whole frame.
  ASSERT_EQ(expected96.size(), 154u);
  std::array<std::uint8_t, 16> nonce_array;
  // The builder takes a fixed-extent 16-byte span, so the vector's bytes are copied into an array
  // first.
  std::copy(nonce.begin(), nonce.end(), nonce_array.begin());
  EXPECT_EQ(build_client_hello(value96, nonce_array), expected96);

  const Bytes value95(95, 0x22);
  // A value one byte shorter changes the outer length and every length nested around the value,
  // while the other bytes stay the same.
  const Bytes expected95 = concat({{0x00, 0x04, 0x00, 0x00, 0x00, 0x99}, build,
                                   {0x92, 0x03, 0x66, 0x52, 0x64, 0x52, 0x5F}, value95, {0xA0, 0x01, 0x01}, tail});
  EXPECT_EQ(build_client_hello(value95, nonce_array), expected95);
}

TEST(ApHandshake, ClientResponseGoldenBytes) {
  std::array<std::uint8_t, 20> answer;
  for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<std::uint8_t>(0xC0 + i);
  // The pieces total 36 bytes, the fixed size that build_client_response always produces.
  const Bytes expected = concat({{0x00, 0x00, 0x00, 0x24, 0x52, 0x18, 0x52, 0x16, 0x52, 0x14},
                                 Bytes(answer.begin(), answer.end()),
                                 {0xA2, 0x01, 0x00, 0xF2, 0x01, 0x00}});
  EXPECT_EQ(build_client_response(answer), expected);
}

// 2^x mod p, and a peer value raised to x, checked with OpenSSL's plain BN_mod_exp.
TEST(DhKeyPair, ValuesAreMinimalBigEndianPowersOfTheGroup) {
  struct Case {
    Bytes private_little_endian;
    Bytes expected_public;  // empty: compare with BN_mod_exp
  };
  Bytes random_exponent(95);
  // A fixed, deterministic 95-byte exponent; the cast wraps each `i * 37 + 5` to a byte.
  for (std::size_t i = 0; i < random_exponent.size(); ++i) random_exponent[i] = static_cast<std::uint8_t>(i * 37 + 5);
  const Case cases[] = {
      {Bytes(95, 0), {0x01}},                         // 2^0
      {concat({{0x01}, Bytes(94, 0)}), {0x02}},       // little-endian 1: 2^1
      {concat({{0x00, 0x01}, Bytes(93, 0)}), {}},     // 2^256, over 32 bytes
      {random_exponent, {}},
  };
  // The expected values assume the 768-bit RFC 2409 group with generator 2.
  BIGNUM* prime = BN_get_rfc2409_prime_768(nullptr);
  BN_CTX* context = BN_CTX_new();
  for (const auto& c : cases) {
    auto pair = DhKeyPair::from_private_bytes(c.private_little_endian);
    ASSERT_TRUE(pair);
    Bytes expected = c.expected_public;
    if (expected.empty()) {
      // Reads the private bytes little-endian, the same order from_private_bytes takes them in;
      // every case here is 95 bytes long.
      BIGNUM* x = BN_lebin2bn(c.private_little_endian.data(), 95, nullptr);
      BIGNUM* two = BN_new();
      BN_set_word(two, 2);
      BIGNUM* result = BN_new();
      BN_mod_exp(result, two, x, prime, context);
      // BN_bn2bin writes the minimal big-endian form with no leading zeros, the same form expected
      // of public_value, so 2^0 is the single byte 1.
      expected.resize(static_cast<std::size_t>(BN_num_bytes(result)));
      BN_bn2bin(result, expected.data());
      for (BIGNUM* n : {x, two, result}) BN_free(n);
    }
    EXPECT_EQ(pair->public_value(), expected);
  }
  // A zero peer value gives the shared secret 0 as one zero byte.
  auto pair = DhKeyPair::from_private_bytes(random_exponent);
  const Bytes zero = {0x00};
  EXPECT_EQ(*pair->shared_secret(zero), zero);
  // Both sides agree.
  auto other = DhKeyPair::generate();
  ASSERT_TRUE(other);
  EXPECT_EQ(*pair->shared_secret(other->public_value()), *other->shared_secret(pair->public_value()));
  BN_free(prime);
  BN_CTX_free(context);
}

TEST(DhKeyPair, ModPowOnBigEndianBytes) {
  // 4^13 mod 497 = 445 (0x01BD); 7^0 mod 13 = 1; 0^5 mod 7 = 0 as one zero byte.
  EXPECT_EQ(*mod_pow(Bytes{4}, Bytes{13}, Bytes{0x01, 0xF1}), (Bytes{0x01, 0xBD}));
  EXPECT_EQ(*mod_pow(Bytes{7}, Bytes{0}, Bytes{13}), Bytes{1});
  EXPECT_EQ(*mod_pow(Bytes{0}, Bytes{5}, Bytes{7}), Bytes{0});
}

TEST(ApSessionKeys, DerivedFromFiveHmacsOverTheAccumulator) {
  // The secret's leading zero byte must be kept: HMAC keyed with {0x7F, 0xFE} would give different
  // output.
  const Bytes secret = {0x00, 0x7F, 0xFE};
  const Bytes accumulator = {'h', 'e', 'l', 'l', 'o', 0x00, 0x04};
  auto hmac = [](const Bytes& key, const Bytes& message) {
    Bytes out(20);
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), out.data(), nullptr);
    return out;
  };
  Bytes derived;
  // Five HMACs over the accumulator followed by the counter byte 1 to 5 give 100 bytes, of which
  // the first 84 are used below.
  for (std::uint8_t i = 1; i <= 5; ++i) derived = concat({derived, hmac(secret, concat({accumulator, {i}}))});
  const ApSessionKeys keys = derive_session_keys(secret, accumulator);
  EXPECT_EQ(Bytes(keys.challenge_answer.begin(), keys.challenge_answer.end()),
            hmac(Bytes(derived.begin(), derived.begin() + 20), accumulator));
  EXPECT_EQ(Bytes(keys.send_key.begin(), keys.send_key.end()), Bytes(derived.begin() + 20, derived.begin() + 52));
  EXPECT_EQ(Bytes(keys.receive_key.begin(), keys.receive_key.end()), Bytes(derived.begin() + 52, derived.begin() + 84));
}

// A blocking connect to the fake access point on loopback, done before the coroutine runs.
asio::ip::tcp::socket connect_to(asio::io_context& io, std::uint16_t port) {
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  return socket;
}

TEST(ApHandshake, CompletesAgainstTheFakeAccessPointAndCarriesAFrameEachWay) {
  asio::io_context io;
  FakeAccessPoint access_point;
  const Bytes payload = {'p', 'i', 'n', 'g'};
  auto exchange = [&]() -> asio::awaitable<Result<Bytes>> {
    QS_CO_TRY_ASSIGN(ApTransport transport,
                     co_await run_handshake(connect_to(io, access_point.port()), TestRsaKey::shared().modulus()));
    // The fake access point echoes the frame back, so a matching payload shows both cipher
    // directions agree.
    QS_CO_TRY_VOID(co_await transport.send(0x49, payload));
    QS_CO_TRY_ASSIGN(auto echoed, co_await transport.next_frame());
    // A stream that ends before any frame arrives counts as an unexpected end of data.
    if (!echoed.has_value()) co_return fail(io_error(IoKind::kUnexpectedEof));
    co_return Bytes(echoed->payload.begin(), echoed->payload.end());
  };
  auto echoed = run_coroutine(io, exchange());
  ASSERT_TRUE(echoed) << echoed.error().text();
  EXPECT_EQ(*echoed, payload);
  const auto& seen = access_point.observations();
  EXPECT_TRUE(seen.challenge_answer_matches);
  EXPECT_EQ(seen.first_frame_type, 0x49);
  // 154 bytes, fewer when the public value happens to start with a zero byte.
  ASSERT_GE(seen.hello.size(), 140u);
  EXPECT_LE(seen.hello.size(), 154u);
  EXPECT_EQ(Bytes(seen.hello.begin(), seen.hello.begin() + 2), (Bytes{0x00, 0x04}));
}

// Reads the I/O kind of an error's cause, or kOther when the cause is not an IoError.
IoKind failure_io_kind(const Error& error) {
  const auto* cause = dynamic_cast<const IoError*>(&error.error());
  return cause ? cause->kind() : IoKind::kOther;
}

struct FailureCase {
  std::string name;
  FakeApScript script;
  IoKind kind;
  std::string text;  // the whole text, or its start when it ends with "..."
};

TEST(ApHandshake, FailureTable) {
  // Close offset and announced length default to 0 and matter only for the matching handshake
  // modes.
  auto script = [](FakeHandshake handshake, std::size_t close_after = 0, std::uint32_t announced = 0) {
    FakeApScript s;
    s.handshake = handshake;
    s.close_after_bytes = close_after;
    s.announced_length = announced;
    return s;
  };
  const FailureCase cases[] = {
      {"bad signature", script(FakeHandshake::kBadSignature), IoKind::kInvalidData, "server key verification failed"},
      {"only field 30", script(FakeHandshake::kOnlyField30), IoKind::kInvalidData, "server key verification failed"},
      {"missing nonce", script(FakeHandshake::kMissingNonce), IoKind::kInvalidInput,
       "message APResponseMessage is missing required fields: challenge.server_nonce"},
      {"closed inside the length", script(FakeHandshake::kCloseAfterBytes, 2), IoKind::kUnexpectedEof, "early eof"},
      {"closed inside the message", script(FakeHandshake::kCloseAfterBytes, 40), IoKind::kUnexpectedEof, "early eof"},
      {"length below 4", script(FakeHandshake::kAnnouncedLength, 0, 3), IoKind::kInvalidData,
       "handshake answer length 3 out of range"},
      {"length over the cap", script(FakeHandshake::kAnnouncedLength, 0, 0xFFFFFFFF), IoKind::kInvalidData,
       "handshake answer length 4294967295 out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    FakeAccessPoint access_point(c.script);
    auto result = run_coroutine(io, run_handshake(connect_to(io, access_point.port()), TestRsaKey::shared().modulus()));
    ASSERT_FALSE(result);
    EXPECT_EQ(failure_io_kind(result.error()), c.kind);
    EXPECT_EQ(result.error().error().text(), c.text);
    // Nothing is sent after a failure: no challenge answer reached the access point.
    io.run_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(access_point.observations().client_response_received);
  }
}

TEST(ApHandshake, WithoutATrustedKeyFailsClosed) {
  asio::io_context io;
  FakeAccessPoint access_point;
  const Bytes no_key;
  // An empty modulus can verify no signature, so the handshake stops at verification.
  auto result = run_coroutine(io, run_handshake(connect_to(io, access_point.port()), no_key));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().error().text(), "server key verification failed");
  // The default key is only exercised when it is empty, because a real key could not verify the
  // fake access point's signature.
  if (built_in_ap_server_key().empty()) {
    auto with_built_in = run_coroutine(io, run_handshake(connect_to(io, access_point.port())));
    ASSERT_FALSE(with_built_in);
    EXPECT_EQ(with_built_in.error().error().text(), "server key verification failed");
  }
}

}  // namespace
}  // namespace qs
