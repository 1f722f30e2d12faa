/*
 * Tests the account-type check. Only a "type" other than exactly "premium" sets the flag and
 * writes two lines under the session target. The flag is cleared by the first take.
 */
#include "session/core/account_type.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/log_capture.h"

namespace qs {
namespace {

using testkit::LogCapture;

struct AccountCase {
  std::string name;
  UserAttributes attributes;
  bool flagged;
};

TEST(AccountType, OnlyATypeOtherThanPremiumSetsTheFlag) {
  const AccountCase cases[] = {
      {"free", {{"type", "free"}}, true},
      {"open", {{"type", "open"}, {"catalogue", "premium"}}, true},
      {"Premium in another case", {{"type", "Premium"}}, true},
      {"empty type", {{"type", ""}}, true},
      {"premium", {{"type", "premium"}}, false},
      {"no type", {{"catalogue", "premium"}}, false},
      {"empty map", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)take_unsupported_account_flag();
    LogCapture log;
    check_account_type(c.attributes);
    EXPECT_EQ(unsupported_account_flag(), c.flagged);
    // A flagged case writes an error line and an info line; any other case writes nothing.
    EXPECT_EQ(log.messages("brackmoor_core::session").size(), c.flagged ? 2u : 0u);
  }
}

TEST(AccountType, FreeWritesBothLinesAndTheFlagIsTakenOnce) {
  (void)take_unsupported_account_flag();
  LogCapture log;
  check_account_type({{"type", "free"}});
  EXPECT_EQ(log.records(),
            (std::vector<testkit::LogRecord>{
                {LogLevel::kError, "brackmoor_core::session", "brackmoor does not support \"free\" accounts."},
                {LogLevel::kInfo, "brackmoor_core::session",
                 "Please support Spotify and your artists and sign up for a premium account."}}));
  EXPECT_TRUE(take_unsupported_account_flag());
  EXPECT_FALSE(take_unsupported_account_flag());
  // A map without "type" leaves the just-cleared flag unset.
  check_account_type({{"catalogue", "free"}});
  EXPECT_FALSE(unsupported_account_flag());
}

}  // namespace
}  // namespace qs
