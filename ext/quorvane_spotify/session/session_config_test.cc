/*
 * Checks the default session configuration, the format and randomness of device ids, and the
 * choice of client id from the OS name.
 */
#include "session_config.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace qs {
namespace {

TEST(SessionConfigTest, DefaultIsTheDesktopClientWithAFreshDeviceId) {
  const SessionConfig config = SessionConfig::default_config();
  EXPECT_EQ(config.client_id, "d41c9e2f6b03a8157e9d2c4f0a6b3e18");
  EXPECT_EQ(config.proxy, std::nullopt);
  EXPECT_EQ(config.access_point_port, std::nullopt);
  EXPECT_FALSE(config.temp_dir.empty());
  // Two calls to default_config give different device ids, so the id is drawn fresh on each call
  // rather than kept.
  EXPECT_NE(SessionConfig::default_config().device_id, config.device_id);
}

TEST(SessionConfigTest, DeviceIdsAreVersion4Uuids) {
  // The pattern fixes the version digit at 4 and the variant digit at one of 8, 9, a or b, all in
  // lowercase hexadecimal.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = random_device_id();
    ASSERT_TRUE(std::regex_match(id, uuid)) << id;
    seen.insert(id);
  }
  // All 200 ids must be distinct; a single repeat fails the test.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(SessionConfigTest, ClientIdChosenByExactOsName) {
  // Only the exact lowercase names pick the mobile ids. Other casings, a trailing blank and the
  // empty name all fall back to the desktop id.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"windows", kDesktopClientId}, {"ios", kIosClientId},         {"android", kAndroidClientId},
      {"IOS", kDesktopClientId},     {"Android", kDesktopClientId}, {"android ", kDesktopClientId},
      {"", kDesktopClientId},
  };
  const std::regex hex32("[0-9a-f]{32}");
  for (const auto& [os, client_id] : cases) {
    SCOPED_TRACE(os);
    const auto config = SessionConfig::for_os(os);
    EXPECT_EQ(config.client_id, client_id);
    EXPECT_TRUE(std::regex_match(config.client_id, hex32));
  }
  EXPECT_NE(kIosClientId, kAndroidClientId);
}

}  // namespace
}  // namespace qs
