/*
 * Tests StoredCredentials along its two write paths, each store built over an atomic counter it is
 * meant to bump on changes. The table test starts every case from kStored, hands the store a text
 * and checks acceptance, the JSON kept, has() and an unchanged counter. The session test feeds a
 * FakeSession to remember() and shows that it counts only when name, type or bytes differ. The
 * removal test shows that clear() counts once and that a second call finds nothing to remove.
 */
#include "engine/lifecycle/stored_credentials.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/testkit/fake_session.h"

namespace qs {
namespace {

// The JSON a store holds for user "ann", auth type 1 and the bytes {1, 2, 3}; the session test
// below produces exactly this text from those values.
constexpr const char* kStored = R"({"username":"ann","auth_type":1,"auth_data":"AQID"})";

// One row: the text handed to set_from_json, whether it is accepted, and the JSON expected
// afterwards, where an empty string means nothing is stored.
struct SetCase {
  const char* name;
  const char* text;
  bool accepted;
  const char* stored;  // afterwards, starting from kStored
};
// Blank-only texts, including ideographic and no-break spaces, are accepted and empty the store.
// Accepted objects are rewritten as username, auth_type, auth_data in that order, with a missing
// username written as null and encoded_auth_blob taken as auth_data. Every refused text leaves
// kStored in place.
const SetCase kSetCases[] = {
    {"spaces", "   ", true, ""},
    {"ideographic and no-break spaces", "\xE3\x80\x80 \xC2\xA0\r\n", true, ""},
    {"credentials in Unicode blanks", "\xE3\x80\x80{\"auth_type\":3,\"auth_data\":\"dG9r\"}\xC2\xA0", true,
     R"({"username":null,"auth_type":3,"auth_data":"dG9r"})"},
    {"other order, other members", R"({"auth_data":"BA==","x":[1,{}],"username":"bo","auth_type":0})", true,
     R"({"username":"bo","auth_type":0,"auth_data":"BA=="})"},
    {"encoded_auth_blob", R"({"username":"bo","auth_type":1,"encoded_auth_blob":"BQ=="})", true,
     R"({"username":"bo","auth_type":1,"auth_data":"BQ=="})"},
    {"empty auth data", R"({"username":"bo","auth_type":1,"auth_data":""})", false, kStored},
    {"auth type 5", R"({"username":"bo","auth_type":5,"auth_data":"BQ=="})", false, kStored},
    {"a member twice", R"({"auth_type":1,"auth_type":1,"auth_data":"BQ=="})", false, kStored},
    {"JSON after the object", R"({"auth_type":1,"auth_data":"BQ=="} {})", false, kStored},
    {"no auth data", R"({"auth_type":1})", false, kStored},
    {"not base64", R"({"auth_type":1,"auth_data":"*"})", false, kStored},
    {"not JSON", "\xFF{", false, kStored},
};

// The counter starts at 7 so that any increment shows. Text from the application never moves it,
// whether it replaces, empties or is refused.
TEST(StoredCredentials, ApplicationTextReplacesOrRemovesWithoutCounting) {
  for (const auto& c : kSetCases) {
    SCOPED_TRACE(c.name);
    std::atomic<std::uint64_t> counter{7};
    StoredCredentials store(counter);
    ASSERT_TRUE(store.set_from_json(kStored));
    EXPECT_EQ(store.set_from_json(c.text), c.accepted);
    EXPECT_EQ(store.json(), c.stored);
    // has() must be true exactly when the expected JSON is not empty.
    EXPECT_EQ(store.has(), *c.stored != '\0');
    EXPECT_EQ(counter.load(), 7u);
  }
}

TEST(StoredCredentials, SessionCredentialsCountOnlyWhenTheyChange) {
  std::atomic<std::uint64_t> counter{0};
  StoredCredentials store(counter);
  testkit::FakeSession session;

  session.set_user("ann", "SE", {});
  store.remember(session);  // nothing returned at login: nothing stored
  EXPECT_EQ(store.json(), "");
  EXPECT_EQ(counter.load(), 0u);

  session.set_user("ann", "SE", {1, 2, 3});
  store.remember(session);
  EXPECT_EQ(store.json(), kStored);
  EXPECT_EQ(counter.load(), 1u);
  store.remember(session);  // equal: no change
  EXPECT_EQ(counter.load(), 1u);

  // Same name and bytes as the session but type 2. remember() writes back type 1 and counts, so
  // the type takes part in the comparison.
  ASSERT_TRUE(store.set_from_json(R"({"username":"ann","auth_type":2,"auth_data":"AQID"})"));
  store.remember(session);  // same bytes, other type
  EXPECT_EQ(store.json(), kStored);
  EXPECT_EQ(counter.load(), 2u);
  session.set_user("bo", "SE", {1, 2, 3});
  store.remember(session);  // other name
  EXPECT_EQ(counter.load(), 3u);
}

TEST(StoredCredentials, RemovalCountsOnlyWhenSomethingWasStored) {
  std::atomic<std::uint64_t> counter{0};
  StoredCredentials store(counter);
  ASSERT_TRUE(store.set_from_json(kStored));
  // The first clear finds kStored and counts once; the second finds nothing, and the counter stays
  // at 1.
  store.clear();
  store.clear();  // a second logout
  EXPECT_EQ(counter.load(), 1u);
  EXPECT_FALSE(store.has());
  EXPECT_EQ(store.json(), "");
  EXPECT_EQ(store.load(), std::nullopt);
}

}  // namespace
}  // namespace qs
