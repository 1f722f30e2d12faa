#include "base/platform_info.h"

#include <vector>

#include "base/decimal_text.h"
#include "base/utf8_lossy.h"

namespace qs {
namespace {

constexpr char16_t kCurrentVersionKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char16_t kBuildNumberValue[] = u"CurrentBuildNumber";
constexpr char16_t kMajorVersionValue[] = u"CurrentMajorVersionNumber";
constexpr std::size_t kInitialBufferSize = 2048;

// Closes the key on every path out.
class OpenKey {
 public:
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

std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return utf16_lossy(units);
}

std::optional<std::string> PlatformInfo::os_build_number() const {
  const auto key = registry_.open_local_machine_key(kCurrentVersionKey);
  if (!key) return std::nullopt;
  OpenKey open(registry_, *key);

  std::vector<std::uint8_t> buffer(kInitialBufferSize);
  platform::RegistryQuery query;
  for (;;) {
    query = registry_.query_value(open.key(), kBuildNumberValue, buffer);
    if (query.status != platform::RegistryStatus::kMoreData) break;
    buffer.resize(query.byte_count);
  }
  if (query.status != platform::RegistryStatus::kSuccess) return std::nullopt;

  const std::size_t length = std::min<std::size_t>(query.byte_count, buffer.size());
  std::string text = utf16le_to_utf8(std::span(buffer.data(), length));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

bool PlatformInfo::is_build_at_least_22000() const {
  const auto build = os_build_number();
  if (!build) return false;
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
    const auto query = registry_.query_value(open.key(), kMajorVersionValue, bytes);
    if (query.status == platform::RegistryStatus::kSuccess) {
      major = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    }
  }
  return std::to_string(major) + " (" + build + ")";
}

}  // namespace qs
