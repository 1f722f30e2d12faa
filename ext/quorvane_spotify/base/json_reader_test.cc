#include "base/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace qs {
namespace {

TEST(JsonReader, ReadsStrictJsonOnly) {
  const std::pair<std::string, bool> cases[] = {
      {R"({"a":[1,-2,3.5,"x",true,null]})", true},
      {"\xEF\xBB\xBF{}", true},                     // a byte order mark is skipped
      {" [] \n", true},
      {"", false},
      {"{} {}", false},
      {std::string("{}\0", 3), false},              // a NUL after the value
      {std::string("[\"a\0b\"]", 7), false},        // a NUL inside a string
      {"[\"\xC3\"]", false},                        // not UTF-8
      {"[\"\xED\xA0\x80\"]", false},                // an encoded surrogate
      {R"(["\ud83d\ude0a"])", true},                // an escaped surrogate pair
      {R"(["\\udc00"])", true},                     // an escaped backslash, then text
      {R"(["\ude0a"])", false},                     // a low surrogate escape alone
      {R"({"\ude0a":1})", false},                   // ... in a member name
      {R"(["a\ude0a\ud83d"])", false},              // ... before its high one
      {R"(["\ud83d"])", false},                     // a high surrogate escape alone
      {R"(["\ud83dx"])", false},                    // ... before a character
      {R"(["\ud83d\u0041"])", false},               // ... before another escape
      {R"(["\ud83d\ud83d\ude0a"])", false},         // ... before another high one
      {"[\"tab\tinside\"]", false},                 // a raw control character
      {"[1,]", false},
      {"{'a':1}", false},
      {"[NaN]", false},
      {"// note\n{}", false},
  };
  for (const auto& [text, valid] : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    JsonDocument document;
    const auto read = read_json(document, text);
    EXPECT_EQ(static_cast<bool>(read), valid);
    if (!valid) {
      EXPECT_NE(json_failure_text(read).find("syntax error at byte "), std::string::npos);
    }
    // The event reader takes and refuses the same texts.
    rapidjson::BaseReaderHandler<> ignored;
    EXPECT_EQ(static_cast<bool>(read_json_events(text, ignored)), valid);
  }
}

TEST(JsonReader, SurrogateEscapesReadAsUtf8OrAreRefusedAtTheEscape) {
  JsonDocument document;
  ASSERT_TRUE(read_json(document, R"(["\ud83d\ude0a"])"));
  EXPECT_EQ(json_string_view(document[0]), "\xF0\x9F\x98\x8A");
  const auto refused = read_json(document, R"({"a":"b\ude0a"})");
  EXPECT_EQ(json_failure_text(refused), "syntax error at byte 7: The surrogate pair in string is invalid.");
}

TEST(JsonReader, DeepNestingNeedsNoStack) {
  const std::size_t depth = 1'000'000;
  JsonDocument document;
  EXPECT_TRUE(read_json(document, std::string(depth, '[') + std::string(depth, ']')));
  EXPECT_FALSE(read_json(document, std::string(depth, '[')));
}

TEST(JsonReader, MembersAndPaths) {
  JsonDocument document;
  ASSERT_TRUE(read_json(document, R"({"a":1,"b":{"c":[{"d":"x"},{"d":"y"}],"0":"zero"},"a":2})"));
  // A repeated name: the last value counts.
  ASSERT_NE(json_member(document, "a"), nullptr);
  EXPECT_EQ(json_member(document, "a")->GetInt(), 2);
  EXPECT_EQ(json_member(document, "z"), nullptr);
  EXPECT_EQ(json_member(*json_member(document, "a"), "a"), nullptr);  // no object

  const std::pair<std::string_view, const char*> paths[] = {
      {"/b/c/0/d", "x"}, {"/b/c/1/d", "y"}, {"/b/0", "zero"},
      {"/b/c/2/d", nullptr},                        // past the end
      {"/b/c/01/d", nullptr},                       // a leading zero is no index
      {"/b/c/-1/d", nullptr}, {"/b/c/x/d", nullptr}, {"/b/c//d", nullptr},
      {"/a/d", nullptr},                            // through a number
  };
  for (const auto& [path, expected] : paths) {
    SCOPED_TRACE(path);
    const JsonNode* found = json_at(document, path);
    if (expected == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(json_string_view(*found), expected);
    }
  }
  EXPECT_EQ(json_at(document, ""), &document);
}

}  // namespace
}  // namespace qs
