#include "base/platform_info.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/client_identity.h"

namespace qs {
namespace {

std::vector<std::uint8_t> utf16le(std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

std::vector<std::uint8_t> le32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Answers like RegQueryValueExW: a buffer too small gets MoreData and the
// size needed. `growth` makes the value longer once, after the first MoreData
// answer, as a value rewritten between two calls would.
class FakeRegistry final : public platform::Registry {
 public:
  bool key_exists = true;
  std::map<std::u16string, std::vector<std::uint8_t>> values;
  std::size_t growth = 0;
  int more_data_answers = 0;
  int open_keys = 0;

  std::optional<Key> open_local_machine_key(const char16_t* path) override {
    EXPECT_EQ(std::u16string(path), u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    if (!key_exists) return std::nullopt;
    ++open_keys;
    return 42;
  }
  platform::RegistryQuery query_value(Key key, const char16_t* name,
                                      std::span<std::uint8_t> buffer) override {
    EXPECT_EQ(key, 42u);
    auto found = values.find(name);
    if (found == values.end()) return {platform::RegistryStatus::kNotFound, 0};
    auto& value = found->second;
    if (buffer.size() < value.size()) {
      ++more_data_answers;
      const auto needed = static_cast<std::uint32_t>(value.size());
      value.resize(value.size() + growth, 0x41);  // grows in U+4141 units
      growth = 0;
      return {platform::RegistryStatus::kMoreData, needed};
    }
    std::memcpy(buffer.data(), value.data(), value.size());
    return {platform::RegistryStatus::kSuccess, static_cast<std::uint32_t>(value.size())};
  }
  void close_key(Key) override { --open_keys; }
};

struct BuildCase {
  const char* label;
  std::optional<std::vector<std::uint8_t>> build;  // absent: value missing
  std::optional<std::vector<std::uint8_t>> major;
  std::optional<std::string> build_text;
  std::string version;
};

TEST(PlatformInfoTest, BuildNumberAndVersionTexts) {
  auto with_odd_byte = utf16le(u"19045");
  with_odd_byte.push_back(0x37);
  const BuildCase cases[] = {
      {"22000 wins over major", utf16le(u"22000"), le32(10), "22000", "11 (22000)"},
      {"21999 takes major", utf16le(u"21999"), le32(10), "21999", "10 (21999)"},
      {"plus sign counts", utf16le(u"+22631"), le32(10), "+22631", "11 (+22631)"},
      {"decimal point is no number", utf16le(u"22631.1"), le32(10), "22631.1", "10 (22631.1)"},
      {"minus is no number", utf16le(u"-22631"), le32(10), "-22631", "10 (-22631)"},
      {"lone sign", utf16le(u"+"), le32(6), "+", "6 (+)"},
      {"u32 overflow", utf16le(u"4294967296"), le32(10), "4294967296", "10 (4294967296)"},
      {"trailing NULs dropped", utf16le(std::u16string(u"26100\0\0", 7)), le32(10), "26100", "11 (26100)"},
      {"odd byte ignored", with_odd_byte, le32(10), "19045", "10 (19045)"},
      {"unpaired surrogates", utf16le(u"1\xD800" u"2\xDC00"), le32(10), "1\xEF\xBF\xBD" "2\xEF\xBF\xBD", "10 (1\xEF\xBF\xBD" "2\xEF\xBF\xBD)"},
      {"surrogate pair", utf16le(u"\xD83D\xDE00"), le32(10), "\xF0\x9F\x98\x80", "10 (\xF0\x9F\x98\x80)"},
      {"missing build", std::nullopt, le32(10), std::nullopt, "10 ()"},
      {"short major zero-filled", utf16le(u"19045"), std::vector<std::uint8_t>{0x0a, 0x01}, "19045", "266 (19045)"},
      {"major in 8 bytes", utf16le(u"19045"), std::vector<std::uint8_t>{10, 0, 0, 0, 0, 0, 0, 0}, "19045", "0 (19045)"},
      {"missing major", utf16le(u"19045"), std::nullopt, "19045", "0 (19045)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeRegistry registry;
    if (c.build) registry.values[u"CurrentBuildNumber"] = *c.build;
    if (c.major) registry.values[u"CurrentMajorVersionNumber"] = *c.major;
    const PlatformInfo info(registry);
    EXPECT_EQ(info.os_build_number(), c.build_text);
    EXPECT_EQ(info.os_version(), c.version);
    EXPECT_EQ(registry.open_keys, 0);
  }
}

TEST(PlatformInfoTest, LongValueIsReadAfterTheBufferGrowsTwice) {
  FakeRegistry registry;
  registry.values[u"CurrentBuildNumber"] = utf16le(std::u16string(1500, u'7'));  // 3000 bytes
  registry.growth = 100;
  const auto build = PlatformInfo(registry).os_build_number();
  ASSERT_TRUE(build);
  EXPECT_EQ(registry.more_data_answers, 2);  // 2048 < 3000, then 3000 < 3100
  // The 100 grown bytes are 50 units of U+4141 (UTF-8 E4 85 81).
  std::string expected(1500, '7');
  for (int i = 0; i < 50; ++i) expected += "\xE4\x85\x81";
  EXPECT_EQ(*build, expected);
}

TEST(PlatformInfoTest, UnreadableKeyAndTheLinuxLayer) {
  FakeRegistry registry;
  registry.key_exists = false;
  EXPECT_EQ(PlatformInfo(registry).os_build_number(), std::nullopt);
  EXPECT_EQ(PlatformInfo(registry).os_version(), "0 ()");
  EXPECT_FALSE(PlatformInfo(registry).is_build_at_least_22000());
  EXPECT_EQ(PlatformInfo().os_version(), "0 ()");
  EXPECT_EQ(PlatformInfo().os_build_number(), std::nullopt);
}

TEST(ClientIdentityTest, TextsAreBuiltFromTheParts) {
  EXPECT_EQ(ClientIdentity::kVersionText, std::string("brackmoor-") + std::string(ClientIdentity::kBuildHash));
  EXPECT_EQ(ClientIdentity::kSystemText, "brackmoor-" + std::string(ClientIdentity::kBuildHash) + "-" +
                                             std::string(ClientIdentity::kBuildId));
  EXPECT_EQ(ClientIdentity::kClientVersionText, "brackmoor " + std::string(ClientIdentity::kPackageVersion));
  EXPECT_EQ(ClientIdentity::kClientTokenVersionText.size(), 10u);
}

}  // namespace
}  // namespace qs
