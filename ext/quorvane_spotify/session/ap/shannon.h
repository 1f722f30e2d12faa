// The Shannon stream cipher with its built-in MAC, as its designers defined it
// (32-bit words, little-endian byte order). The access-point frame codec keys
// one state per direction and restarts it for every frame with a nonce.
//
// Splitting a message over several stream/encrypt/decrypt/mac_only calls at any
// byte gives the same bytes and the same MAC as one call on the joined bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qs {

class Shannon {
 public:
  // Keys the state and saves it as the point that every nonce restarts from.
  void key(std::span<const std::uint8_t> key);
  // Restarts the state saved by key() and mixes the nonce in (may be empty).
  void nonce(std::span<const std::uint8_t> nonce);
  // XORs keystream into the bytes, no MAC.
  void stream(std::span<std::uint8_t> bytes);
  // Feeds plaintext into the MAC without producing output.
  void mac_only(std::span<const std::uint8_t> bytes);
  // Enciphers in place; the plaintext goes into the MAC.
  void encrypt(std::span<std::uint8_t> bytes);
  // Deciphers in place; the recovered plaintext goes into the MAC.
  void decrypt(std::span<std::uint8_t> bytes);
  // Ends the message and writes out.size() MAC bytes.
  void finish(std::span<std::uint8_t> out);

 private:
  static constexpr int kWords = 16;
  using Register = std::array<std::uint32_t, kWords>;

  // One step outside a block: the shift is a move of fifteen words, which only
  // the few steps of keying, partial words and finishing pay.
  void step();
  void mac(std::uint32_t word);
  // Sixteen steps with the state in locals, the shift done by renaming.
  void diffuse();
  void load(std::span<const std::uint8_t> material);

  enum class Direction { kMacOnly, kEncrypt, kDecrypt };
  template <Direction direction>
  void crypt(std::uint8_t* bytes, std::size_t size);
  // Whole blocks of 16 words; returns the bytes consumed (a multiple of 64).
  template <Direction direction>
  std::size_t crypt_blocks(std::uint8_t* bytes, std::size_t size);
  std::size_t stream_blocks(std::uint8_t* bytes, std::size_t size);

  // Both registers in logical order between calls: word 0 first.
  Register register_{};
  Register crc_{};
  Register saved_{};
  std::uint32_t konst_ = 0;
  std::uint32_t sbuf_ = 0;
  std::uint32_t mbuf_ = 0;
  int nbuf_ = 0;  // bits of the current partial word still pending: 0..32
};

}  // namespace qs
