/*
 * Tests parse_context. One test reads a full Context through the Protocol Buffers JSON mapping,
 * one shows that an empty object sets nothing, and one checks a table of refusals. Each refusal
 * must be FailedPrecondition, and some must carry an exact message. The last test also checks
 * which refusals log the whole text at trace level: those found by the JSON reader or the mapping,
 * but not the empty or non-UTF-8 texts that are refused earlier.
 */
#include "session/spclient/context_json.h"

#include <gtest/gtest.h>

#include "testkit/log_capture.h"

namespace qs {
namespace {

TEST(ContextJson, ReadsTheJsonMapping) {
  // The JSON uses the mapping's camelCase names, such as "disallowPausingReasons" for
  // disallow_pausing_reasons, and it covers nested maps, repeated fields and a second page track.
  const std::string text = R"({
    "uri": "spotify:album:a", "url": "context://a", "metadata": {"k": "v"}, "loading": true,
    "restrictions": {"disallowPausingReasons": ["p"], "disallowSettingPlaybackSpeed": ["s"],
                     "disallowSettingModes": {"shuffle": {"values": {"on": {"reasons": ["r"]}}}},
                     "disallowSignals": {"sig": {"reasons": ["t"]}}},
    "pages": [{"pageUrl": "hm://p", "nextPageUrl": "hm://n", "metadata": {"m": "1"}, "loading": false,
               "tracks": [{"uri": "spotify:track:1", "uid": "u1", "gid": "AAEC", "metadata": {"x": "y"}},
                          {"uid": "no uri"}]}]})";
  Result<spotify::player::proto::Context> context = parse_context(text);
  ASSERT_TRUE(context.has_value()) << context.error().text();
  EXPECT_EQ(context->uri(), "spotify:album:a");
  EXPECT_EQ(context->url(), "context://a");
  EXPECT_EQ(context->metadata().at("k"), "v");
  EXPECT_TRUE(context->loading());
  EXPECT_EQ(context->restrictions().disallow_pausing_reasons(0), "p");
  EXPECT_EQ(context->restrictions().disallow_setting_playback_speed(0), "s");
  EXPECT_EQ(context->restrictions().disallow_setting_modes().at("shuffle").values().at("on").reasons(0), "r");
  EXPECT_EQ(context->restrictions().disallow_signals().at("sig").reasons(0), "t");
  ASSERT_EQ(context->pages_size(), 1);
  const auto& page = context->pages(0);
  EXPECT_EQ(page.page_url(), "hm://p");
  EXPECT_EQ(page.next_page_url(), "hm://n");
  EXPECT_EQ(page.metadata().at("m"), "1");
  // An explicit false is kept as present, so has_loading() tells "loading": false apart from a
  // missing member.
  ASSERT_TRUE(page.has_loading());
  EXPECT_FALSE(page.loading());
  ASSERT_EQ(page.tracks_size(), 2);
  EXPECT_EQ(page.tracks(0).uri(), "spotify:track:1");
  // The JSON mapping carries bytes fields as base64, and the test expects "AAEC" to read as the
  // three bytes 0, 1 and 2.
  EXPECT_EQ(page.tracks(0).gid(), std::string("\x00\x01\x02", 3));
  EXPECT_EQ(page.tracks(0).metadata().at("x"), "y");
  // The second track sets only "uid", so its uri is absent rather than an empty string.
  EXPECT_FALSE(page.tracks(1).has_uri());
}

TEST(ContextJson, EmptyObjectLeavesEveryFieldAbsent) {
  Result<spotify::player::proto::Context> context = parse_context("{}");
  ASSERT_TRUE(context.has_value()) << context.error().text();
  // A size of 0 means no field, not even an empty one, was set.
  EXPECT_EQ(context->ByteSizeLong(), 0u);
  EXPECT_FALSE(context->has_uri());
  EXPECT_FALSE(context->has_restrictions());
}

TEST(ContextJson, RefusesWhatIsNoContext) {
  struct RefusalCase {
    std::string name;
    std::string text;
    std::string error;  // empty: any text
    // Whether the exact text "failed parsing context: " plus the input must appear once in the
    // trace log; when false, nothing may be traced.
    bool traced;
  };
  // The NUL case passes the length 26 explicitly, so the string keeps the embedded NUL and the
  // characters after it. The escape and raw-control cases are refused by the strict reader in
  // parse_context before the mapping sees them.
  const RefusalCase cases[] = {
      {"empty", "", "expected data but received none", false},
      {"not UTF-8", "{\"uri\":\"\xff\"}", "", false},
      {"a member Context does not define", R"({"uri":"a","unknownMember":1})", "", true},
      {"a member of the wrong type", R"({"uri":5})", "", true},
      {"reserved restriction number by name", R"({"restrictions":{"disallowNothing":[]}})", "", true},
      {"not JSON", "uri", "", true},
      {"an invalid escape in a value", R"({"uri":"spotify:\album:x"})", "", true},
      {"an invalid escape in a member name", R"({"restrictions":{"dis\allowSignals":{}}})", "", true},
      {"a low surrogate escape without its high one", R"({"uri":"spotify:album:\udc00"})", "", true},
      {"a raw NUL in a string", std::string("{\"uri\":\"spotify:album:\0x\"}", 26), "", true},
      {"a raw line feed in a string", "{\"uri\":\"spotify:\nalbum\"}", "", true},
      {"a raw tab in a member name", "{\"u\tri\":\"a\"}", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case keeps one case's traces out of the next case's check.
    testkit::LogCapture log;
    Result<spotify::player::proto::Context> context = parse_context(c.text);
    ASSERT_FALSE(context.has_value());
    EXPECT_EQ(context.error().kind(), ErrorKind::kFailedPrecondition);
    if (!c.error.empty()) {
      EXPECT_EQ(context.error().error().text(), c.error);
    }
    // This target string is the value of kSpClientLogTarget.
    const auto traces = log.messages("brackmoor_core::spclient");
    if (c.traced) {
      EXPECT_EQ(traces, std::vector<std::string>{"failed parsing context: " + c.text});
    } else {
      EXPECT_TRUE(traces.empty());
    }
  }
}

}  // namespace
}  // namespace qs
