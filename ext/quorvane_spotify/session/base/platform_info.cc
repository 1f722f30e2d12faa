/*
 * Reads the operating-system build and major version through the Registry interface and formats
 * them as "major (build)". os_build_number opens the current-version key, queries the build value
 * into a buffer that grows as needed, converts its UTF-16LE bytes to UTF-8 and strips trailing
 * NULs. is_build_at_least_22000 parses that text, and os_version reports major 11 for builds of
 * 22000 and above, otherwise the stored major-version value. With a registry that finds nothing,
 * os_version gives "0 ()".
 */
#include "session/base/platform_info.h"

#include <vector>

#include "session/base/decimal_text.h"

namespace qs {
namespace {

constexpr char16_t kCurrentVersionKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char16_t kBuildNumberValue[] = u"CurrentBuildNumber";
constexpr char16_t kMajorVersionValue[] = u"CurrentMajorVersionNumber";
constexpr std::size_t kInitialBufferSize = 2048;

// Expects a code point of at most 0x10FFFF, the most a surrogate pair can give; U+00E9, for
// example, becomes 0xC3 0xA9.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// Closes the key on every path out.
class OpenKey {
 public:
  // Holds the registry by reference, so the registry must outlive this object; copying is deleted,
  // so close_key runs once per opened key.
  OpenKey(platform::Registry& registry, platform::Registry::Key key) : registry_(registry), key_(key) {}
  ~OpenKey() { registry_.close_key(key_); }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  platform::Registry::Key key() const { return key_; }

 private:
  platform::Registry& registry_;
  platform::Registry::Key key_;
};

}  // namespace

// Reads pairs of bytes, low byte first; an odd trailing byte is dropped. A high surrogate followed
// by a low one joins into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
// U+1F600.
std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  const std::size_t units = bytes.size() / 2;
  auto unit_at = [&](std::size_t i) -> char16_t {
    return static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t unit = unit_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
      const char16_t low = unit_at(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // A lone surrogate, including a high surrogate in the last unit, becomes U+FFFD.
    append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? U'\uFFFD' : char32_t{unit});
  }
  return out;
}

std::optional<std::string> PlatformInfo::os_build_number() const {
  const auto key = registry_.open_local_machine_key(kCurrentVersionKey);
  if (!key) return std::nullopt;
  OpenKey open(registry_, *key);

  std::vector<std::uint8_t> buffer(kInitialBufferSize);
  platform::RegistryQuery query;
  // MoreData reports the size needed in byte_count, so the buffer is resized to exactly that and
  // the query repeats until another status comes back.
  for (;;) {
    query = registry_.query_value(open.key(), kBuildNumberValue, buffer);
    if (query.status != platform::RegistryStatus::kMoreData) break;
    buffer.resize(query.byte_count);
  }
  if (query.status != platform::RegistryStatus::kSuccess) return std::nullopt;

  // The min keeps the span inside the buffer even if byte_count reports more than it holds.
  const std::size_t length = std::min<std::size_t>(query.byte_count, buffer.size());
  // Any NUL units in the value turn into '\0' chars, which the loop after this strips from the
  // end.
  std::string text = utf16le_to_utf8(std::span(buffer.data(), length));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

bool PlatformInfo::is_build_at_least_22000() const {
  const auto build = os_build_number();
  if (!build) return false;
  // A missing or unparsable build counts as below 22000.
  const auto number = parse_unsigned_decimal(*build, UINT32_MAX);
  return number && *number >= 22000;
}

std::string PlatformInfo::os_version() const {
  const std::string build = os_build_number().value_or("");
  std::uint32_t major = 0;
  if (is_build_at_least_22000()) {
    major = 11;
  } else if (const auto key = registry_.open_local_machine_key(kCurrentVersionKey)) {
    OpenKey open(registry_, *key);
    std::uint8_t bytes[4] = {0, 0, 0, 0};
    // Only four bytes fit; a longer value comes back as MoreData, not Success, and major stays 0.
    const auto query = registry_.query_value(open.key(), kMajorVersionValue, bytes);
    if (query.status == platform::RegistryStatus::kSuccess) {
      // Little-endian assembly: bytes {10, 0, 0, 0} give 10. The cast keeps the shift by 24 out of
      // signed int.
      major = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    }
  }
  // A build of "22000" gives "11 (22000)"; with no build found, the parentheses are empty.
  return std::to_string(major) + " (" + build + ")";
}

}  // namespace qs
