// The access-point handshake: a Diffie-Hellman exchange in clear, the access
// point's value signed with the service's RSA key, keys derived from the
// shared secret and every handshake byte, then enciphered frames.
//
// Wire framing of the three messages:
//   ClientHello              00 04, length (6 + size, 4 bytes BE), message
//   APResponseMessage        length (4 + size, 4 bytes BE), message
//   ClientResponsePlaintext  length (4 + size, 4 bytes BE), message
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "base/error.h"
#include "session/ap/ap_server_key.h"
#include "session/ap/ap_transport.h"

namespace qs {

inline constexpr std::size_t kHelloNonceSize = 16;
// The access point's answer may announce at most this many bytes.
inline constexpr std::uint32_t kMaxHandshakeAnswerSize = 1024 * 1024;

// Runs the handshake on a connected stream and answers the enciphered
// transport. `server_key_modulus` is the trusted signing key; only tests pass
// anything but the built-in one. On failure the stream is closed.
//
// Errors (I/O kinds): "early eof" (unexpected end), socket errors as they
// come, an answer length below 4 or above 1 MiB (invalid data), a malformed
// answer (invalid data), an answer missing required fields (invalid input,
// naming APResponseMessage), "server key verification failed" (invalid data).
asio::awaitable<Result<ApTransport>> run_handshake(
    asio::ip::tcp::socket socket, std::span<const std::uint8_t> server_key_modulus = built_in_ap_server_key());

// What the handshake takes from the access point's answer (APResponseMessage).
struct HandshakeChallenge {
  std::string server_public_value;
  std::string server_signature;
};

// The message size that the answer's 4-byte length announces; an invalid-data
// error for a length below 4 or above 1 MiB.
Result<std::uint32_t> handshake_answer_size(std::span<const std::uint8_t, 4> length_bytes);
// The answer's message: invalid data when malformed, invalid input (naming
// APResponseMessage) when required fields are missing.
Result<HandshakeChallenge> parse_handshake_answer(std::span<const std::uint8_t> message);

// The framed ClientHello exactly as sent.
std::vector<std::uint8_t> build_client_hello(std::span<const std::uint8_t> public_value,
                                             std::span<const std::uint8_t, kHelloNonceSize> nonce);
// The framed ClientResponsePlaintext exactly as sent (always 36 bytes).
std::vector<std::uint8_t> build_client_response(std::span<const std::uint8_t, 20> challenge_answer);

}  // namespace qs
