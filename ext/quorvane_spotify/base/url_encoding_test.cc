/*
 * Table tests of the URL encodings: each byte class runs through both encoders, and raw queries
 * are decoded into ordered pairs, covering duplicates, empty pieces, a missing or repeated '=',
 * '+' and malformed escapes.
 */
#include "base/url_encoding.h"

#include <gtest/gtest.h>

namespace qs {
namespace {

// One input and what each encoder must make of it; form and path differ on '*', '~' and ':', as
// the "*-._~" and "spotify:search:x" rows show.
struct EncodeCase {
  std::string text, form, path;
};
// Expected texts written by hand from the URL Standard's byte serialisation
// and RFC 3986's unreserved set.
const EncodeCase kEncodeCases[] = {
    {"", "", ""},
    {"AZaz09", "AZaz09", "AZaz09"},
    {"*-._~", "*-._%7E", "%2A-._~"},
    {"a b", "a+b", "a%20b"},
    {"AC/DC", "AC%2FDC", "AC%2FDC"},
    {"spotify:search:x", "spotify%3Asearch%3Ax", "spotify:search:x"},
    {"?#&=+%", "%3F%23%26%3D%2B%25", "%3F%23%26%3D%2B%25"},
    {"\xC3\xA9", "%C3%A9", "%C3%A9"},
    {std::string("\x00\x1F\x7F\xFF", 4), "%00%1F%7F%FF", "%00%1F%7F%FF"},
    {"{\"limit\":20}", "%7B%22limit%22%3A20%7D", "%7B%22limit%22:20%7D"},
};

TEST(UrlEncoding, EncodesEveryByteClass) {
  for (const auto& c : kEncodeCases) {
    // PrintToString shows the bytes escaped, so a failing row with control or high bytes stays
    // readable.
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(form_encode(c.text), c.form);
    EXPECT_EQ(percent_encode_path(c.text), c.path);
  }
}

// A raw query and the pairs form_decode must return, order and duplicates kept.
struct DecodeCase {
  std::string query;
  FormPairs pairs;
};
const DecodeCase kDecodeCases[] = {
    {"", {}},
    {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
    {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
    {"&&a=1&", {{"a", "1"}}},
    {"flag&=v&k=", {{"flag", ""}, {"", "v"}, {"k", ""}}},
    {"k=a=b", {{"k", "a=b"}}},
    {"x+y=1+2%2B3", {{"x y", "1 2+3"}}},
    {"c=%41%62%c3%A9", {{"c", "Ab\xC3\xA9"}}},
    {"bad=%&worse=%4&hex=%G1&end=%", {{"bad", "%"}, {"worse", "%4"}, {"hex", "%G1"}, {"end", "%"}}},
    {"nul=%00", {{"nul", std::string(1, '\0')}}},
    {"__token__=exp%3D1700000000~acl%3D%2F*", {{"__token__", "exp=1700000000~acl=/*"}}},
};

TEST(UrlEncoding, DecodesQueriesInOrder) {
  for (const auto& c : kDecodeCases) {
    SCOPED_TRACE(c.query);
    // FormPairs is a vector, so the comparison checks order as well as contents.
    EXPECT_EQ(form_decode(c.query), c.pairs);
  }
}

}  // namespace
}  // namespace qs
