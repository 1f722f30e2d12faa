#include "session/ids/spotify_id.h"

#include <cassert>
#include <cstring>
#include <optional>

namespace qs {
namespace {

constexpr std::string_view kBase62Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Digit value of a base62 character, or -1.
constexpr int base62_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 36;
  return -1;
}

constexpr std::array<std::int8_t, 256> kBase62Digits = [] {
  std::array<std::int8_t, 256> digits{};
  for (std::size_t c = 0; c < digits.size(); ++c) {
    digits[c] = static_cast<std::int8_t>(base62_digit(static_cast<char>(c)));
  }
  return digits;
}();

// Ten digits stay below 62^10 < 2^64, so a run of ten is read in one word
// without a carry between limbs.
constexpr std::size_t kDigitsPerWord = 10;
constexpr std::uint64_t kWordScale = 839299365868340224;  // 62^10
constexpr std::uint64_t kTailScale = 62 * 62;             // the last two of 22 digits

// The value of up to ten digits, or nullopt on a character outside the alphabet.
std::optional<std::uint64_t> digits_value(std::string_view digits) {
  std::uint64_t value = 0;
  bool valid = true;
  for (const char c : digits) {
    const int digit = kBase62Digits[static_cast<unsigned char>(c)];
    valid &= digit >= 0;
    value = value * 62 + static_cast<std::uint64_t>(digit);
  }
  if (!valid) return std::nullopt;
  return value;
}

// The value as four 32-bit limbs, most significant first.
std::array<std::uint32_t, 4> to_limbs(std::uint64_t high, std::uint64_t low) {
  return {static_cast<std::uint32_t>(high >> 32), static_cast<std::uint32_t>(high),
          static_cast<std::uint32_t>(low >> 32), static_cast<std::uint32_t>(low)};
}

}  // namespace

Error spotify_id_error(SpotifyIdError reason) {
  const bool invalid_id = reason == SpotifyIdError::kInvalidId;
  return Error(ErrorKind::kInvalidArgument,
               std::make_unique<ComponentError>(
                   invalid_id ? "InvalidId" : "InvalidFormat",
                   invalid_id ? "ID cannot be parsed" : "not a valid Spotify ID"));
}

Result<SpotifyId> SpotifyId::from_base62(std::string_view text) {
  if (text.size() != kBase62Length) return fail(spotify_id_error(SpotifyIdError::kInvalidId));
  static_assert(kBase62Length == 2 * kDigitsPerWord + 2);
  const auto head = digits_value(text.substr(0, kDigitsPerWord));
  const auto middle = digits_value(text.substr(kDigitsPerWord, kDigitsPerWord));
  const auto tail = digits_value(text.substr(2 * kDigitsPerWord));
  if (!head || !middle || !tail) return fail(spotify_id_error(SpotifyIdError::kInvalidId));
  // 62^20 < 2^128, so only the scaling by the last two digits can overflow.
  // The overflow test avoids a 128-bit division, which is a library call.
  using Wide = unsigned __int128;
  const Wide twenty = Wide{*head} * kWordScale + *middle;
  Wide value = 0;
  if (__builtin_mul_overflow(twenty, Wide{kTailScale}, &value) || __builtin_add_overflow(value, Wide{*tail}, &value)) {
    return fail(spotify_id_error(SpotifyIdError::kInvalidId));
  }
  return SpotifyId(static_cast<std::uint64_t>(value >> 64), static_cast<std::uint64_t>(value));
}

Result<SpotifyId> SpotifyId::from_raw(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kRawLength) return fail(spotify_id_error(SpotifyIdError::kInvalidId));
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  for (std::size_t i = 0; i < 8; ++i) high = (high << 8) | bytes[i];
  for (std::size_t i = 8; i < 16; ++i) low = (low << 8) | bytes[i];
  return SpotifyId(high, low);
}

Result<SpotifyId> SpotifyId::from_raw(std::string_view bytes) {
  return from_raw(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string SpotifyId::to_base62() const {
  // Base-62 digits, least significant first. Each 32-bit limb is folded in by
  // digits = digits * 2^32 + limb, so no step divides more than 64 bits.
  std::array<std::uint8_t, kBase62Length> digits{};
  std::size_t produced = 0;
  for (std::uint32_t limb : to_limbs(high_, low_)) {
    std::uint64_t carry = limb;
    for (std::size_t i = 0; i < produced; ++i) {
      carry += static_cast<std::uint64_t>(digits[i]) << 32;
      digits[i] = static_cast<std::uint8_t>(carry % 62);
      carry /= 62;
    }
    while (carry > 0) {
      assert(produced < kBase62Length && "a 128-bit value has at most 22 base62 digits");
      digits[produced++] = static_cast<std::uint8_t>(carry % 62);
      carry /= 62;
    }
  }
  std::string text(kBase62Length, '0');
  for (std::size_t i = 0; i < kBase62Length; ++i) {
    text[kBase62Length - 1 - i] = kBase62Alphabet[digits[i]];
  }
  return text;
}

std::array<std::uint8_t, SpotifyId::kRawLength> SpotifyId::to_raw() const {
  std::array<std::uint8_t, kRawLength> bytes{};
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[i] = static_cast<std::uint8_t>(high_ >> (56 - 8 * i));
    bytes[8 + i] = static_cast<std::uint8_t>(low_ >> (56 - 8 * i));
  }
  return bytes;
}

FileId FileId::from_raw(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, kLength> id{};
  if (bytes.size() <= kLength && !bytes.empty()) std::memcpy(id.data(), bytes.data(), bytes.size());
  return FileId(id);
}

FileId FileId::from_raw(std::string_view bytes) {
  return from_raw(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace qs
