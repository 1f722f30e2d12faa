#include "engine/base/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

namespace qs {
namespace {

std::string written(const std::string& value) {
  std::string text;
  JsonWriter(text).string(value);
  return text;
}

// The answers printed these strings through the JSON library's replacing
// serializer; the writer must give the same bytes, well-formed or not.
const std::string kStrings[] = {
    "",
    "plain",
    "quote \" backslash \\ slash /",
    std::string("nul \0 unit \x1f del \x7f", 18),
    "\b\t\n\f\r",
    "K\xC3\xB6ln \xE2\x82\xAC \xF0\x9F\x8E\xB5",  // two, three and four bytes
    "\xFF",                                        // never a lead byte
    "\x80 alone",                                  // continuation without a lead
    "\xC0\xAF overlong",
    "\xED\xA0\x80 surrogate",
    "\xF4\x90\x80\x80 above U+10FFFF",
    "cut \xE2\x82",                                // ends inside a sequence
    "cut \xE2\x82 then text",
    "\xF1\x80\x80\xE2\x82\xAC next lead",
    "\"\xFF\n mixed",
};

TEST(JsonWriter, StringsMatchTheReplacingSerializer) {
  for (const std::string& value : kStrings) {
    SCOPED_TRACE(testing::PrintToString(value));
    EXPECT_EQ(written(value),
              nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

TEST(JsonWriter, NestedValuesAreSeparatedByCommas) {
  std::string text;
  JsonWriter writer(text);
  writer.begin_array();
  writer.begin_object();
  writer.key("a");
  writer.begin_array();
  writer.end_array();
  writer.key("b");
  writer.number(18446744073709551615u);
  writer.end_object();
  writer.null();
  writer.value_text(R"({"x":1})");
  writer.string("s");
  writer.begin_object();
  writer.end_object();
  writer.end_array();
  EXPECT_EQ(text, R"([{"a":[],"b":18446744073709551615},null,{"x":1},"s",{}])");
}

}  // namespace
}  // namespace qs
