/*
 * Encodes bytes through OpenSSL's block encoder and decodes strictly with a table built at compile
 * time. The decoder feeds 6-bit symbol values into an accumulator and emits a byte whenever 8 bits
 * are ready, so only zero bits can remain at the end.
 */
#include "base/base64.h"

#include <array>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace qs {
namespace {

// Symbol value of each byte, or -1.
constexpr std::array<std::int8_t, 256> make_decode_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}
constexpr auto kDecodeTable = make_decode_table();

Error base64_error(std::string message) {
  return Error(ErrorKind::kFailedPrecondition,
               std::make_unique<ComponentError>("Base64", message, debug_quote(message)));
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // Four characters per started 3-byte group, plus one for the NUL that EVP_EncodeBlock writes: 5
  // bytes give 4 * 2 + 1 = 9.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  // EVP_EncodeBlock writes standard base64 with padding and no line breaks.
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail(base64_error("Invalid input length."));
  std::size_t padding = 0;
  // For "QQ==" the last two characters are '=', so padding is 2 and only "QQ" is decoded.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t symbols = text.size() - padding;

  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const int value = kDecodeTable[byte];
    if (value < 0) {
      // A '=' among the symbols means padding that is not only at the end, as in "A=AA" or "Q===".
      if (byte == '=') return fail(base64_error("Invalid padding"));
      return fail(base64_error(fmt::format("Invalid symbol {}, offset {}.", byte, i)));
    }
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    // For "QQ==": each 'Q' is 16, so after two symbols the accumulator holds 1040 in 12 bits; 1040
    // >> 4 = 65 ('A') is emitted, and 1040 & 15 = 0 leaves 4 zero bits.
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(accumulator >> bits));
      accumulator &= (1u << bits) - 1;
    }
  }
  // Bits under the padding must be zero, or two texts would decode alike.
  if (accumulator != 0) {
    return fail(base64_error(fmt::format("Invalid last symbol {}, offset {}.",
                                         static_cast<unsigned char>(text[symbols - 1]),
                                         symbols - 1)));
  }
  return bytes;
}

}  // namespace qs
