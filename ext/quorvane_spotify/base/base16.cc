/*
 * Turns each byte into two lowercase hex digits, high nibble first: 0xA7 becomes "a7", and an
 * empty span gives "".
 */
#include "base/base16.h"

#include <string_view>

namespace qs {
namespace {

constexpr std::string_view kBase16Alphabet = "0123456789abcdef";

}  // namespace

std::string base16_encode(std::span<const std::uint8_t> bytes) {
  std::string text(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = kBase16Alphabet[bytes[i] >> 4];
    text[2 * i + 1] = kBase16Alphabet[bytes[i] & 15];
  }
  return text;
}

}  // namespace qs
