// Literals for generated program texts.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::launcher {

// The double-quoted runtime literal of `text`: printable ASCII only, with "#" and
// every byte outside 32..126 as "\xHH", so nothing in it is ever interpolated and
// the runtime reads back exactly the input bytes.
std::string QuoteRubyString(std::string_view text);

}  // namespace quorvane::launcher
