// The answer of the context-resolve endpoint: JSON text under the Protocol
// Buffers JSON mapping of Context.
//
//   Result<spotify::player::proto::Context> context = parse_context(R"({"uri":"spotify:album:..."})");
//
// Errors, all FailedPrecondition: text that is not UTF-8 (utf8_error); an
// empty text (NoData, "expected data but received none"); text that is no
// strict JSON (raw control characters in strings, unknown escapes) or no
// Context, a member Context does not define included (the reader's text,
// with the whole text at trace level: "failed parsing context: ...").
// Threading: a pure function.
#pragma once

#include <string_view>

#include "base/error.h"
#include "context.pb.h"

namespace qs {

Result<spotify::player::proto::Context> parse_context(std::string_view text);

}  // namespace qs
