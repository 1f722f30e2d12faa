// A string as a JSON string value: only '"', '\\' and U+0000..U+001F are
// escaped (\b \t \n \f \r, else \u00xx in lowercase hex); other text is copied,
// and bytes that are not UTF-8 print as U+FFFD, one for each maximal ill-formed
// subpart.
#pragma once

#include <string>
#include <string_view>

namespace qs {

void append_json_string(std::string& out, std::string_view value);

}  // namespace qs
