/*
 * Reads the manifest through a bounds-checked cursor. ParseEmbeddedManifest checks the magic and
 * reads the entry count. For each entry it reads the kind, name, path, offset, size and aliases,
 * and hands the entry to the callback before reading the next one. It ends by reading the
 * trailer's list range. Every malformed spot throws LauncherFailure with one of the fixed texts
 * below, which tests compare word for word. An entry's alias span is backed by a vector reused for
 * the next entry, so callers must copy anything they keep while still inside the callback.
 */
#include "payload/embedded_manifest.h"

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "src/launcher_failure.h"

namespace quorvane::launcher {
namespace {

constexpr const char* kTruncated = "embedded Ruby manifest is truncated";
constexpr const char* kUnterminated = "embedded Ruby manifest string is unterminated";
constexpr const char* kIntegerTruncated = "embedded Ruby manifest integer is truncated";
constexpr const char* kInvalidMagic = "embedded Ruby manifest has invalid magic";
constexpr const char* kExpectedEntry = "embedded Ruby manifest expected rb entry";
constexpr const char* kExpectedTrailer = "embedded Ruby manifest expected filelist entry";

// A read position that never passes the end of the manifest.
class ManifestCursor {
 public:
  ManifestCursor(const unsigned char* bytes, std::size_t length) : bytes_(bytes), length_(length) {}

  bool AtEnd() const { return position_ == length_; }

  // A NUL-terminated text; the cursor moves past its NUL.
  std::string_view ReadText() {
    const auto* start = bytes_ + position_;
    // The search is limited to the bytes that remain. At the end this is a zero-length search that
    // finds nothing, so a text cut off before its NUL fails as unterminated and is never read
    // past.
    const void* nul = std::memchr(start, '\0', length_ - position_);
    if (nul == nullptr) throw LauncherFailure(kUnterminated);
    const auto size = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - start);
    // The +1 steps over the NUL, so position_ can reach length_ but never pass it; AtEnd and the
    // subtraction in ReadU64 depend on that.
    position_ += size + 1;
    return {reinterpret_cast<const char*>(start), size};
  }

  // A text that must not start at the end of the manifest.
  std::string_view ReadPresentText() {
    // This separates "nothing left where a text belongs" (truncated) from "text begun but never
    // ended" (unterminated).
    if (AtEnd()) throw LauncherFailure(kTruncated);
    return ReadText();
  }

  std::uint64_t ReadU64() {
    // The subtraction cannot wrap because position_ never exceeds length_. For example, with 7
    // bytes left the check throws before memcpy.
    if (length_ - position_ < sizeof(std::uint64_t)) throw LauncherFailure(kIntegerTruncated);
    std::uint64_t value;
    std::memcpy(&value, bytes_ + position_, sizeof value);
    position_ += sizeof value;
    // The wire order is little-endian, so on big-endian hosts the bytes are reversed. For example,
    // bytes 02 01 00… decode to 0x102 on either host.
    if constexpr (std::endian::native == std::endian::big) {
      std::uint64_t swapped = 0;
      for (int i = 0; i < 8; ++i) swapped = (swapped << 8) | ((value >> (8 * i)) & 0xFF);
      value = swapped;
    }
    return value;
  }

 private:
  const unsigned char* bytes_;
  std::size_t length_;
  std::size_t position_ = 0;
};

}  // namespace

std::optional<FilelistRange> ParseEmbeddedManifest(const unsigned char* bytes, std::size_t length,
                                                   const ManifestEntryCallback& register_entry) {
  // An empty manifest reports truncation instead of the unterminated-magic failure that ReadText
  // would give.
  if (length == 0) throw LauncherFailure(kTruncated);
  ManifestCursor cursor(bytes, length);
  if (cursor.ReadText() != kManifestMagic) throw LauncherFailure(kInvalidMagic);

  // No storage is reserved from count; a huge count just keeps the loop reading until a kind or a
  // read fails.
  const std::uint64_t count = cursor.ReadU64();
  std::vector<std::string_view> aliases;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (cursor.ReadPresentText() != kManifestEntryKind) throw LauncherFailure(kExpectedEntry);
    ManifestEntry entry;
    entry.name = cursor.ReadPresentText();
    entry.path = cursor.ReadPresentText();
    entry.offset = cursor.ReadU64();
    entry.size = cursor.ReadU64();
    const std::uint64_t alias_count = cursor.ReadU64();
    aliases.clear();  // grows with what is read, never with the declared count
    for (std::uint64_t a = 0; a < alias_count; ++a) aliases.push_back(cursor.ReadPresentText());
    // The span views the reused vector, so it is valid only until the next entry clears it.
    entry.aliases = aliases;
    register_entry(entry);
  }

  if (cursor.ReadPresentText() != kManifestTrailerTag) throw LauncherFailure(kExpectedTrailer);
  FilelistRange list;
  list.offset = cursor.ReadU64();
  list.size = cursor.ReadU64();
  // A size of 0 means no load-order list, whatever the offset.
  if (list.size == 0) return std::nullopt;
  return list;
}

}  // namespace quorvane::launcher
