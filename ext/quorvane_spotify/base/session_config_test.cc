/*
 * Checks a session configuration's defaults, the shape of generated device ids, and the
 * exact-match choice of client identifier. The matcher checks shapes without a regular expression:
 * 'h' accepts one lowercase hex digit, and every other pattern character must match literally, so
 * uppercase hex fails.
 */
#include "base/session_config.h"

#include <set>

#include <gtest/gtest.h>

namespace qs {
namespace {

// `pattern` holds 'h' for a lowercase hex digit and any other character for itself.
bool matches(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hex = (text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f');
    // Lengths already agree, so one pass compares position by position and stops at the first
    // mismatch.
    if (pattern[i] == 'h' ? !hex : text[i] != pattern[i]) return false;
  }
  return true;
}

TEST(SessionConfigTest, DefaultIsTheDesktopClientWithAFreshDeviceId) {
  const SessionConfig config = SessionConfig::default_config();
  EXPECT_EQ(config.client_id, "d41c9e2f6b03a8157e9d2c4f0a6b3e18");
  EXPECT_EQ(config.proxy, std::nullopt);
  EXPECT_EQ(config.access_point_port, std::nullopt);
  EXPECT_FALSE(config.temp_dir.empty());
  // A second call must draw a different id, so no configuration reuses another's device id.
  EXPECT_NE(SessionConfig::default_config().device_id, config.device_id);
}

TEST(SessionConfigTest, DeviceIdsAreVersion4Uuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = random_device_id();
    ASSERT_TRUE(matches(id, "hhhhhhhh-hhhh-4hhh-hhhh-hhhhhhhhhhhh")) << id;
    // Index 19 is the first character of the fourth group, which the variant bits limit to 8, 9, a
    // or b.
    ASSERT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
    seen.insert(id);
  }
  // All 200 ids must be distinct; with 122 random bits per id, a repeat would point to a broken
  // random source.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(SessionConfigTest, ClientIdChosenByExactOsName) {
  // Near misses fall back to the desktop identifier: a different case, a trailing space, or the
  // empty name. This shows the comparison is exact.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"windows", kDesktopClientId}, {"ios", kIosClientId},         {"android", kAndroidClientId},
      {"IOS", kDesktopClientId},     {"Android", kDesktopClientId}, {"android ", kDesktopClientId},
      {"", kDesktopClientId},
  };
  for (const auto& [os, client_id] : cases) {
    SCOPED_TRACE(os);
    const auto config = SessionConfig::for_os(os);
    EXPECT_EQ(config.client_id, client_id);
    EXPECT_TRUE(matches(config.client_id, std::string(32, 'h')));
  }
  EXPECT_NE(kIosClientId, kAndroidClientId);
}

}  // namespace
}  // namespace qs
