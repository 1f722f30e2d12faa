// Item and file identifiers of the service.
//
// SpotifyId: an unsigned 128-bit item id, kept as two 64-bit halves so that
// no 128-bit integer type is needed. Text form: 22 base62 digits over
// 0-9 a-z A-Z (case-significant), most significant first, zero-padded.
// Binary form (gid): 16 bytes big-endian.
//
// FileId: 20 bytes of a stored file; text form 40 lowercase hex digits.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/base16.h"
#include "base/error.h"

namespace qs {

enum class SpotifyIdError : std::uint8_t {
  kInvalidId = 0,      // "ID cannot be parsed"
  kInvalidFormat = 1,  // "not a valid Spotify ID"
};
// An InvalidArgument Error whose cause is the SpotifyIdError.
Error spotify_id_error(SpotifyIdError reason);

class SpotifyId {
 public:
  static constexpr std::size_t kBase62Length = 22;
  static constexpr std::size_t kRawLength = 16;

  constexpr SpotifyId() = default;
  constexpr SpotifyId(std::uint64_t high, std::uint64_t low) : high_(high), low_(low) {}

  // Exactly 22 base62 digits whose value fits 128 bits; else InvalidId.
  static Result<SpotifyId> from_base62(std::string_view text);
  // Exactly 16 bytes, big-endian; else InvalidId.
  static Result<SpotifyId> from_raw(std::span<const std::uint8_t> bytes);
  static Result<SpotifyId> from_raw(std::string_view bytes);  // a message's bytes field

  // The 22-character text. Works on 32-bit limbs with 64-bit arithmetic only.
  std::string to_base62() const;
  std::array<std::uint8_t, kRawLength> to_raw() const;

  constexpr std::uint64_t high() const { return high_; }
  constexpr std::uint64_t low() const { return low_; }

  friend constexpr auto operator<=>(const SpotifyId&, const SpotifyId&) = default;

 private:
  std::uint64_t high_ = 0;
  std::uint64_t low_ = 0;
};

class FileId {
 public:
  static constexpr std::size_t kLength = 20;

  constexpr FileId() = default;
  explicit constexpr FileId(const std::array<std::uint8_t, kLength>& bytes) : bytes_(bytes) {}

  // Never fails: up to 20 bytes are copied to the front of 20 zero bytes;
  // a longer input leaves the id all zero.
  static FileId from_raw(std::span<const std::uint8_t> bytes);
  static FileId from_raw(std::string_view bytes);

  // The 40 lowercase hex digits.
  std::string to_base16() const { return base16_encode(bytes_); }
  // FileId("<40 digits>"), the debug form seen in trace lines.
  std::string diagnostic() const { return "FileId(\"" + to_base16() + "\")"; }
  const std::array<std::uint8_t, kLength>& bytes() const { return bytes_; }

  friend constexpr auto operator<=>(const FileId&, const FileId&) = default;

 private:
  std::array<std::uint8_t, kLength> bytes_{};
};

}  // namespace qs

template <>
struct std::hash<qs::SpotifyId> {
  std::size_t operator()(const qs::SpotifyId& id) const noexcept {
    return std::hash<std::uint64_t>{}(id.high() ^ (id.low() * 0x9e3779b97f4a7c15ULL));
  }
};

template <>
struct std::hash<qs::FileId> {
  std::size_t operator()(const qs::FileId& id) const noexcept {
    std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
    for (std::uint8_t byte : id.bytes()) h = (h ^ byte) * 0x100000001b3ULL;
    return static_cast<std::size_t>(h);
  }
};
