/*
 * Checks Credentials serialization against exact texts, then the reader against a table of
 * accepted shapes and a table of refused inputs, each paired with the error text it must contain.
 * It then checks the nesting limit and the base64 codec that the auth_data member relies on. Each
 * table case runs under SCOPED_TRACE with its input text, so a failure names the case.
 */
#include "session/ids/credentials.h"

#include <gtest/gtest.h>

#include "base/base64.h"

namespace qs {
namespace {

// Each case is checked in both directions: the writer must produce the text byte for byte, and
// reading that text must give back the record.
TEST(CredentialsTest, WriterKeepsMemberOrderAndEscapes) {
  struct Case {
    Credentials record;
    std::string text;
  };
  const Case cases[] = {
      {{"u", CredentialKind::kStoredSpotifyCredentials, {1, 2, 3}},
       R"({"username":"u","auth_type":1,"auth_data":"AQID"})"},
      {{std::nullopt, CredentialKind::kSpotifyToken, {}},
       R"({"username":null,"auth_type":3,"auth_data":""})"},
      {{std::string("a\"b\\c\b\t\n\f\r\x01\x1f\x7f\xc3\xa9", 15), CredentialKind::kFacebookToken, {0xff, 0xfe}},
       "{\"username\":\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\",\"auth_type\":4,"
       "\"auth_data\":\"//4=\"}"},
      {{"z", CredentialKind::kUserPass, {'h', 'i', '!', '?'}},
       R"({"username":"z","auth_type":0,"auth_data":"aGkhPw=="})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.record.serialize(), c.text);
    auto read = Credentials::deserialize(c.text);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, c.record);
  }
}

TEST(CredentialsTest, ReaderAcceptsEveryAllowedShape) {
  const Credentials expected{"u", CredentialKind::kStoredSpotifyCredentials, {1, 2, 3}};
  // Covers reordered members, the encoded_auth_blob alias, whitespace around tokens, and skipped
  // unknown members with nested values. The unknown name "x" appears twice and is still accepted,
  // because only known members are refused when repeated. The last text is the three-element array
  // form.
  const std::string accepted[] = {
      R"({"auth_data":"AQID","username":"u","auth_type":1})",
      R"({"username":"u","auth_type":1,"encoded_auth_blob":"AQID"})",
      " \t\r\n{\"username\" : \"u\", \"auth_type\": 1, \"auth_data\": \"AQID\"} \n",
      R"({"x":{"y":[1,2.5,null,{"z":true}]},"username":"u","x":1,"auth_type":1,"auth_data":"AQID"})",
      R"(["u",1,"AQID"])",
  };
  for (const auto& text : accepted) {
    SCOPED_TRACE(text);
    auto read = Credentials::deserialize(text);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, expected);
  }
  // An omitted username reads as nullopt, the same as a JSON null.
  auto no_name = Credentials::deserialize(R"({"auth_type":4,"auth_data":""})");
  ASSERT_TRUE(no_name);
  EXPECT_EQ(*no_name, (Credentials{std::nullopt, CredentialKind::kFacebookToken, {}}));
}

TEST(CredentialsTest, ReaderRefusals) {
  // 4294967297 is above the 32-bit range, so it fails the integer read before any enum check, and
  // 1.0 is refused even though it is integral. Lone surrogates are refused in values, in keys and
  // inside a skipped unknown member, so skipped values are still fully checked. In the base64
  // messages the symbol number is the byte's decimal code and the offset is its index in the text.
  const std::pair<std::string, std::string_view> refused[] = {
      {R"({"username":"u","auth_type":5,"auth_data":"AQID"})", "Invalid enum value"},
      {R"({"username":"u","auth_type":-1,"auth_data":"AQID"})", "Invalid enum value"},
      {R"({"username":"u","auth_type":4294967297,"auth_data":"AQID"})", "expected i32"},
      {R"({"username":"u","auth_type":1.5,"auth_data":"AQID"})", "expected i32"},
      {R"({"username":"u","auth_type":1.0,"auth_data":"AQID"})", "expected i32"},
      {R"({"username":"u","auth_type":"1","auth_data":"AQID"})", "expected i32"},
      {R"({"username":"u","auth_data":"AQID"})", "missing field `auth_type`"},
      {R"({"username":"u","auth_type":1})", "missing field `auth_data`"},
      {R"({"username":"u","auth_type":1,"auth_data":"AQID","encoded_auth_blob":"AQID"})", "duplicate field `auth_data`"},
      {R"({"username":"u","username":"v","auth_type":1,"auth_data":"AQID"})", "duplicate field `username`"},
      {R"({"username":1,"auth_type":1,"auth_data":"AQID"})", "expected a string"},
      {R"({"username":"a\ude00","auth_type":1,"auth_data":"AQID"})", "surrogate pair in string is invalid"},
      {R"({"\ude0a":"","auth_type":0,"auth_data":""})", "surrogate pair in string is invalid"},
      {R"({"x":["\ud83d"],"auth_type":0,"auth_data":""})", "surrogate pair in string is invalid"},
      {R"({"username":"u","auth_type":1,"auth_data":["AQID"]})", "expected a string"},
      {R"({"username":"u","auth_type":1,"auth_data":"AQI"})", "Invalid input length."},
      {R"({"username":"u","auth_type":1,"auth_data":"AQ-D"})", "Invalid symbol 45, offset 2."},
      {R"({"username":"u","auth_type":1,"auth_data":"AQ_D"})", "Invalid symbol 95, offset 2."},
      {R"({"username":"u","auth_type":1,"auth_data":"AQ D"})", "Invalid symbol 32, offset 2."},
      {R"({"username":"u","auth_type":1,"auth_data":"AR=="})", "Invalid last symbol 82, offset 1."},
      {R"(["u",1])", "invalid length 2, expected struct Credentials with 3 elements"},
      {R"(["u",1,"AQID",null])", "invalid length, expected struct Credentials with 3 elements"},
      {R"("u")", "invalid type: string, expected struct Credentials"},
      {R"(null)", "invalid type: null, expected struct Credentials"},
      {R"({"username":"u","auth_type":1,"auth_data":"AQID"} x)", "syntax error"},
      {R"({"username":"u","auth_type":1,"auth_data":"AQID"}{})", "syntax error"},
      {"\xEF\xBB\xBF" R"({"username":"u","auth_type":1,"auth_data":"AQID"})", "expected value"},
      {"", "syntax error"},
  };
  for (const auto& [text, message] : refused) {
    SCOPED_TRACE(text);
    auto read = Credentials::deserialize(text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), ErrorKind::kFailedPrecondition);
    // Matched by substring, so each entry names only the part of the message that must appear.
    EXPECT_NE(read.error().error().text().find(message), std::string::npos) << read.error().text();
  }
}

TEST(CredentialsTest, NestingIsLimitedTo128Levels) {
  // nested(n) gives n levels: the outer object plus n-1 brackets. For example, nested(2) ends in
  // "x":[], one object and one array.
  auto nested = [](int levels) {
    return R"({"username":"u","auth_type":1,"auth_data":"AQID","x":)" + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(Credentials::deserialize(nested(128)));
  auto too_deep = Credentials::deserialize(nested(129));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().error().text(), "recursion limit exceeded");
  // Far deeper input is refused without exhausting the stack.
  EXPECT_FALSE(Credentials::deserialize(nested(100000)));
}

// Only canonical text decodes. Padding is required up to a multiple of four, with at most two '='
// and none before the end. The unused low bits of the last symbol must be zero, which is why
// "Zh==" and "Zm9=" fail while "Zg==" passes. No whitespace is allowed, and "+/+/" checks the two
// symbols above 61.
TEST(Base64Test, CanonicalTextsOnly) {
  const std::pair<std::string_view, std::vector<std::uint8_t>> good[] = {
      {"", {}}, {"Zg==", {'f'}}, {"Zm8=", {'f', 'o'}}, {"Zm9v", {'f', 'o', 'o'}},
      {"+/+/", {0xfb, 0xff, 0xbf}},
  };
  for (const auto& [text, bytes] : good) {
    EXPECT_EQ(base64_encode(bytes), text);
    auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(*decoded, bytes);
  }
  for (std::string_view bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zg==Zg==", "=Zg=", "Z===", "====",
                               "Zg=a", "Zm9v\n", "Zm 9v"}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace qs
