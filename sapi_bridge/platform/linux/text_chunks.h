// Long texts are synthesised piece by piece, so that speech starts at once, memory
// stays bounded and other requests need not wait for a whole book to be synthesised.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::bridge {

// Splits UTF-8 `text` into pieces of at most about `limit` bytes: after a sentence
// end (". ", "! ", "? ", line break) where there is one, else at a space, else at a
// character boundary. With `markup`, no piece ends inside a <...> tag.
// Concatenated, the pieces are the text.
std::vector<std::string_view> SplitForSynthesis(std::string_view text, std::size_t limit,
                                                  bool markup);

}  // namespace quorvane::bridge
