// The browser sign-in through the loopback redirect on port 5588, and its
// cancellation, through the library's exports only.
#include <gtest/gtest.h>

#include <string>

#include "e2e_world.h"

namespace qs::e2e {
namespace {

TEST(EndToEndSignIn, BrowserSignInAndItsCancellation) {
  E2eWorld world;
  ASSERT_EQ(QS(qs_abi_version)(), 1);
  QS(qs_set_login_page)("<p>Signed in to the test world</p>");
  EXPECT_EQ(take(QS(qs_take_login_url)()), std::nullopt);  // never pending on the desktop
  EXPECT_EQ(QS(qs_has_login)(), 0);
  EXPECT_EQ(take(QS(qs_credentials)()), "");
  const std::int64_t serial = QS(qs_credentials_serial)();

  // A sign-in the browser leaves open ends at once when cancelled.
  EXPECT_EQ(world.helper.act("browser hold"), "ok");
  take(QS(qs_login)());
  ASSERT_TRUE(E2eWorld::eventually([&] { return world.helper.record()["sign_in_urls"].size() == 1; })) << world.log();
  EXPECT_EQ(take(QS(qs_status)()), "loggingin");
  QS(qs_cancel_login)();
  EXPECT_TRUE(world.wait_for_status("failed", Milliseconds(5000))) << world.log();

  // Followed at once: the redirect carries the code, the token comes from the accounts
  // host, the access point welcomes the user, and the reusable credentials are kept.
  EXPECT_EQ(world.helper.act("browser follow"), "ok");
  take(QS(qs_login)());
  ASSERT_TRUE(world.wait_for_status("ok")) << world.log() << world.helper.record();
  const nlohmann::json record = world.helper.record();
  ASSERT_EQ(record["sign_in_urls"].size(), 2u) << record;
  const std::string url = record["sign_in_urls"][1];
  EXPECT_NE(url.find("/authorize?response_type=code&client_id="), std::string::npos) << url;
  EXPECT_NE(url.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A5588"), std::string::npos) << url;
  ASSERT_EQ(record["browser_answers"].size(), 1u);
  EXPECT_NE(record["browser_answers"][0].get<std::string>().find("Signed in to the test world"), std::string::npos)
      << record["browser_answers"][0];
  EXPECT_EQ(QS(qs_has_login)(), 1);
  EXPECT_EQ(take(QS(qs_credentials)()),
            R"({"username":"canonical-user","auth_type":1,"auth_data":"cmV1c2FibGUtYmxvYg=="})");
  EXPECT_GT(QS(qs_credentials_serial)(), serial);

  QS(qs_logout)();
  EXPECT_TRUE(world.wait_for_status("loggedout")) << world.log();
}

}  // namespace
}  // namespace qs::e2e
