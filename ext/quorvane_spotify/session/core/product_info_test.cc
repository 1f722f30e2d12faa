/*
 * Checks the ProductInfo reader against small documents. Each table case parses a document, then
 * compares the stored attributes and the warnings logged for the session. Separate tests cover the
 * refusal of input that is not UTF-8 and the sorted listing.
 */
#include "session/core/product_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/log_capture.h"

namespace qs {
namespace {

using testkit::LogCapture;

// One table row: a document, the attributes it must yield and the exact warning lines it must log,
// in order.
struct ProductInfoCase {
  std::string name;
  std::string document;
  UserAttributes attributes;
  std::vector<std::string> warnings;
};

// A warning's position is the reader's position after the failing event. In the mismatched case,
// "<p><type>free</x>" is 17 bytes, so the end tag error reports 17. Because <type> stays open, the
// later </type> still closes it. In the reference case, "&" sits at 7 and only it is consumed,
// giving position 8, and the following "b" replaces "a".
TEST(ProductInfo, AttributesByTheEventRules) {
  const ProductInfoCase cases[] = {
      {"compact",
       "<products><product><type>premium</type><catalogue>premium</catalogue></product></products>",
       {{"type", "premium"}, {"catalogue", "premium"}},
       {}},
      {"white space under the enclosing element",
       "<products>\n  <product>\n    <type>free</type>\n  </product>\n</products>",
       {{"products", "\n  "}, {"product", "\n    "}, {"type", "free"}},
       {}},
      {"a reference keeps the last text piece", "<p><name>a&amp;b</name></p>", {{"name", "b"}}, {}},
      {"a reference at the end keeps the first", "<p><name>a&amp;</name></p>", {{"name", "a"}}, {}},
      {"CR LF and a lone CR become LF", "<p><note>one\r\ntwo\rthree</note></p>", {{"note", "one\ntwo\nthree"}}, {}},
      {"attributes stay in the name", "<p><type kind=\"x>y\">premium</type></p>", {{"type kind=\"x>y\"", "premium"}}, {}},
      {"the last value wins", "<p><type>free</type><type>premium</type></p>", {{"type", "premium"}}, {}},
      {"text after an end tag is not stored", "<p><type>free</type>tail</p>", {{"type", "free"}}, {}},
      {"skipped constructs",
       "<?xml version=\"1.0\"?><!DOCTYPE p [<!ELEMENT p ANY>]><p><!-- c --><e/><d><![CDATA[x]]></d></p>",
       {},
       {}},
      {"empty document", "", {}, {}},
      {"a mismatched end tag is logged and reading goes on",
       "<p><type>free</x><catalogue>premium</catalogue></type></p>",
       {{"type", "free"}, {"catalogue", "premium"}},
       {"Error parsing XML at position 17: expected `</type>`, but `</x>` was found"}},
      {"an unclosed tag at the end", "<p><type>free</type><cat", {{"type", "free"}},
       {"Error parsing XML at position 24: unclosed tag"}},
      {"an unterminated reference", "<p><v>a&b</v></p>", {{"v", "b"}},
       {"Error parsing XML at position 8: unterminated reference at 7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case keeps one case's warnings out of the next.
    LogCapture log;
    const auto parsed = parse_product_info(c.document);
    // Syntax errors are only logged, so every case here must still parse successfully.
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(*parsed, c.attributes);
    EXPECT_EQ(log.messages("brackmoor_core::session"), c.warnings);
  }
}

TEST(ProductInfo, ADocumentThatIsNotUtf8IsRefused) {
  // A single byte that is not UTF-8 makes the whole document fail before any XML event is read.
  const auto parsed = parse_product_info("<p><type>\xFF</type></p>");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().kind(), ErrorKind::kFailedPrecondition);
}

TEST(ProductInfo, ListingIsSortedOneAttributePerLine) {
  EXPECT_EQ(attribute_listing({}), "{}");
  // "catalogue" sorts before "type", and the embedded quote is escaped inside the quoted value.
  EXPECT_EQ(attribute_listing({{"type", "premium"}, {"catalogue", "a\"b"}}),
            "{\n    \"catalogue\": \"a\\\"b\",\n    \"type\": \"premium\",\n}");
}

}  // namespace
}  // namespace qs
