/*
 * Derives the handshake's challenge answer and two 32-byte cipher keys from the Diffie-Hellman
 * shared secret and the accumulated handshake bytes, all with HMAC-SHA1 through OpenSSL's EVP_MAC
 * interface. derive_session_keys() fills a 100-byte buffer with five HMACs, keys a sixth HMAC with
 * that buffer's first 20 bytes, copies the two keys out of it and wipes the buffer before
 * returning.
 */
#include "session/ap/ap_session_keys.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "base/fatal.h"

namespace qs {
namespace {

constexpr std::size_t kSha1Size = 20;

// HMAC-SHA1 of the concatenated pieces. Fails only on allocation failure,
// which is treated as fatal.
void hmac_sha1(std::span<const std::uint8_t> key, std::initializer_list<std::span<const std::uint8_t>> pieces,
               std::uint8_t* out) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* context = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
  std::size_t written = 0;
  // Each step runs only if the one before succeeded, so a failed fetch or init never touches the
  // null context, and both frees run on every path.
  bool ok = context && EVP_MAC_init(context, key.data(), key.size(), params) == 1;
  for (const auto& piece : pieces) ok = ok && EVP_MAC_update(context, piece.data(), piece.size()) == 1;
  ok = ok && EVP_MAC_final(context, out, &written, kSha1Size) == 1 && written == kSha1Size;
  EVP_MAC_CTX_free(context);
  EVP_MAC_free(mac);
  if (!ok) fatal("HMAC-SHA1 unavailable");
}

}  // namespace

ApSessionKeys derive_session_keys(std::span<const std::uint8_t> shared_secret,
                                  std::span<const std::uint8_t> accumulator) {
  std::uint8_t derived[5 * kSha1Size];
  for (std::uint8_t i = 1; i <= 5; ++i) {
    // The loop counter itself is the one-byte suffix, 1 through 5, and block i lands at offset (i
    // - 1) * 20, so block 5 starts at byte 80.
    hmac_sha1(shared_secret, {accumulator, std::span(&i, 1)}, derived + (i - 1) * kSha1Size);
  }
  ApSessionKeys keys;
  hmac_sha1(std::span(derived, kSha1Size), {accumulator}, keys.challenge_answer.data());
  std::memcpy(keys.send_key.data(), derived + 20, 32);
  std::memcpy(keys.receive_key.data(), derived + 52, 32);
  OPENSSL_cleanse(derived, sizeof derived);
  return keys;
}

}  // namespace qs
