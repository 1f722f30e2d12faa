// The ProductInfo packet (0x50): an XML document whose elements carry the
// account's attributes.
//
// Read as a stream of XML events: a start tag makes its whole text between
// "<" and ">" (name and attributes) the current name, an end tag clears it,
// and a text under a current name is stored as that name's value (the last one
// wins; CR LF and a lone CR become LF). A reference such as "&amp;" is an
// event of its own, so "a&amp;b" stores "b". Empty-element tags, CDATA,
// comments, declarations, processing instructions and document types are
// skipped. A syntax error is logged as a warning ("Error parsing XML at
// position <n>: <what>") and reading goes on after it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/user_data.h"

namespace qs {

// FailedPrecondition when the document is not UTF-8.
Result<UserAttributes> parse_product_info(std::string_view document);

// The attributes one per line, sorted by name:
//   {
//       "catalogue": "premium",
//   }
std::string attribute_listing(const UserAttributes& attributes);

}  // namespace qs
