/*
 * Runs the client side of the access-point handshake over a connected TCP socket. It makes a
 * Diffie-Hellman key pair and a random nonce, sends the framed hello, and reads the
 * length-prefixed answer. It then checks the server's signature over the server's public value,
 * derives the session keys from the shared secret, and sends the challenge answer. The one
 * `accumulator` vector holds every byte sent and received in wire order, because the key
 * derivation is computed over exactly those bytes. The framing, size check and parsing helpers are
 * also exposed on their own so they can be exercised without a socket.
 */
#include "session/ap/ap_handshake.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "ap_handshake.pb.h"
#include "base/client_identity.h"
#include "base/io_error.h"
#include "base/no_throw_awaitable.h"
#include "base/proto_parse.h"
#include "session/ap/ap_session_keys.h"
#include "session/ap/dh_key_pair.h"

namespace qs {
namespace {

// What the hello announces of this client.
constexpr int kProductKind = 0;
constexpr int kProductOption = 0;
constexpr int kPlatformCode = 39;
constexpr int kCipherSuite = 0;
constexpr std::uint32_t kKnownServerKeyCount = 1;
constexpr std::uint8_t kHelloPadding = 0x1E;
// The hello's frame begins with these two bytes before its length.
constexpr std::uint8_t kHelloPrefix[] = {0x00, 0x04};

// `prefix`, then the big-endian 32-bit length of the whole frame (prefix,
// length and message), then the message: written in place into a buffer of
// the frame's size.
std::vector<std::uint8_t> length_framed(std::span<const std::uint8_t> prefix, std::string_view message) {
  // The length counts the prefix and itself as well as the message. For example, a 148-byte hello
  // message with the 2-byte prefix gives a 154-byte frame, and the response's 32-byte message with
  // no prefix gives 36.
  std::vector<std::uint8_t> frame(prefix.size() + 4 + message.size());
  auto at = std::copy(prefix.begin(), prefix.end(), frame.begin());
  const auto length = static_cast<std::uint32_t>(frame.size());
  // Shifts from 24 down to 0, so the most significant byte is written first (big-endian).
  for (const int shift : {24, 16, 8, 0}) *at++ = static_cast<std::uint8_t>(length >> shift);
  std::copy(message.begin(), message.end(), at);
  return frame;
}

std::uint32_t read_be32(const std::uint8_t* p) {
  // For example, {0x00, 0x00, 0x00, 0x24} reads as 36.
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::string as_string(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

asio::awaitable<Result<void>> write_all(asio::ip::tcp::socket& socket, std::span<const std::uint8_t> bytes) {
  // The completion token yields the error code and byte count instead of throwing, so both are
  // checked here.
  auto [error, count] = co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), kNoThrowAwaitable);
  if (error) co_return fail(io_error_from_code(error));
  // A short count without an error code is still reported, as a write-zero failure.
  if (count != bytes.size()) co_return fail(io_error(IoKind::kWriteZero, "write zero"));
  co_return Result<void>();
}

// Appends `count` bytes read from the stream to the accumulator and answers them.
asio::awaitable<Result<std::span<const std::uint8_t>>> read_into_accumulator(asio::ip::tcp::socket& socket,
                                                                            std::size_t count,
                                                                            std::vector<std::uint8_t>& accumulator) {
  // The bytes are read straight into the grown tail of the accumulator, so they become part of the
  // transcript used for key derivation. The returned span points into the vector and stops being
  // valid at the accumulator's next resize.
  const std::size_t start = accumulator.size();
  accumulator.resize(start + count);
  auto [error, read] = co_await asio::async_read(socket, asio::buffer(accumulator.data() + start, count), kNoThrowAwaitable);
  // A peer closing mid-read is reported as an early end rather than as a plain socket error.
  if (error == asio::error::eof) co_return fail(io_error(IoKind::kUnexpectedEof, "early eof"));
  if (error) co_return fail(io_error_from_code(error));
  co_return std::span<const std::uint8_t>(accumulator.data() + start, count);
}

asio::awaitable<Result<HandshakeChallenge>> read_handshake_answer(asio::ip::tcp::socket& socket,
                                                                  std::vector<std::uint8_t>& accumulator) {
  QS_CO_TRY_ASSIGN(auto length_bytes, co_await read_into_accumulator(socket, 4, accumulator));
  // The length bytes are consumed here, before the next read resizes the accumulator and could
  // move the memory they point into.
  const std::uint32_t size = QS_CO_TRY(handshake_answer_size(std::span<const std::uint8_t, 4>(length_bytes.data(), 4)));
  QS_CO_TRY_ASSIGN(auto message_bytes, co_await read_into_accumulator(socket, size, accumulator));
  co_return parse_handshake_answer(message_bytes);
}

}  // namespace

Result<std::uint32_t> handshake_answer_size(std::span<const std::uint8_t, 4> length_bytes) {
  const std::uint32_t length = read_be32(length_bytes.data());
  // The `length < 4` test runs first, so `length - 4` cannot wrap. For example, 3 is refused, 4
  // gives an empty message, and 0xFFFFFFFF is over the cap.
  if (length < 4 || length - 4 > kMaxHandshakeAnswerSize) {
    return fail(io_error(IoKind::kInvalidData, fmt::format("handshake answer length {} out of range", length)));
  }
  return length - 4;
}

Result<HandshakeChallenge> parse_handshake_answer(std::span<const std::uint8_t> message) {
  ap::APResponseMessage answer;
  if (auto failure = parse_proto(answer, message)) {
    // Missing required fields give invalid input; any other parse failure gives invalid data.
    return fail(io_error(failure->missing_required_fields ? IoKind::kInvalidInput : IoKind::kInvalidData,
                         std::move(failure->text)));
  }
  // Absent levels read as empty values, which then fail the signature check.
  const auto& dh_challenge = answer.challenge().key_exchange_challenge().dh_challenge();
  return HandshakeChallenge{dh_challenge.server_public_value(), dh_challenge.server_signature()};
}

std::vector<std::uint8_t> build_client_hello(std::span<const std::uint8_t> public_value,
                                             std::span<const std::uint8_t, kHelloNonceSize> nonce) {
  ap::ClientHello hello;
  auto* build = hello.mutable_build();
  build->set_product_kind(kProductKind);
  build->add_product_options(kProductOption);
  build->set_platform_code(kPlatformCode);
  build->set_client_version(ClientIdentity::kClientVersionNumber);
  hello.add_cipher_suites(kCipherSuite);
  auto* dh_hello = hello.mutable_key_exchange_hello()->mutable_dh_hello();
  dh_hello->set_client_public_value(as_string(public_value));
  dh_hello->set_known_server_key_count(kKnownServerKeyCount);
  hello.set_hello_nonce(as_string(nonce));
  hello.set_hello_padding(std::string(1, static_cast<char>(kHelloPadding)));

  return length_framed(kHelloPrefix, hello.SerializeAsString());
}

std::vector<std::uint8_t> build_client_response(std::span<const std::uint8_t, 20> challenge_answer) {
  ap::ClientResponsePlaintext response;
  response.mutable_key_exchange_answer()->mutable_dh_answer()->set_challenge_hmac(as_string(challenge_answer));
  // Calling the mutable accessors makes the two empty submessages present, so they are serialized
  // even though nothing is set in them.
  response.mutable_proof_of_work_answer();
  response.mutable_cipher_answer();
  return length_framed({}, response.SerializeAsString());
}

asio::awaitable<Result<ApTransport>> run_handshake(asio::ip::tcp::socket socket,
                                                   std::span<const std::uint8_t> server_key_modulus) {
  DhKeyPair key_pair = QS_CO_TRY(DhKeyPair::generate());
  std::array<std::uint8_t, kHelloNonceSize> nonce;
  // RAND_bytes returns 1 only on success; any other result stops the handshake before anything is
  // sent.
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    co_return fail(io_error(IoKind::kOther, "random generator failed"));
  }

  // The accumulator starts as exactly the hello bytes written, and the answer's length and message
  // are then appended to it.
  std::vector<std::uint8_t> accumulator = build_client_hello(key_pair.public_value(), nonce);
  QS_CO_TRY_VOID(co_await write_all(socket, accumulator));

  QS_CO_TRY_ASSIGN(const HandshakeChallenge challenge, co_await read_handshake_answer(socket, accumulator));
  const auto server_public_value = as_bytes(challenge.server_public_value);
  // The signature is checked before the server's value is used. On any failure the coroutine
  // returns here, so no response goes out and the socket is closed when it is destroyed.
  QS_CO_TRY_VOID(verify_server_signature(server_public_value, as_bytes(challenge.server_signature),
                                         server_key_modulus));

  auto shared_secret = QS_CO_TRY(key_pair.shared_secret(server_public_value));
  const ApSessionKeys keys = derive_session_keys(shared_secret, accumulator);
  // The shared secret is wiped as soon as the keys are derived from it.
  OPENSSL_cleanse(shared_secret.data(), shared_secret.size());

  const auto response = build_client_response(keys.challenge_answer);
  QS_CO_TRY_VOID(co_await write_all(socket, response));
  // The send key and receive key become the transport's two cipher directions.
  co_return ApTransport(std::move(socket), keys.send_key, keys.receive_key);
}

}  // namespace qs
