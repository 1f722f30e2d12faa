// The URL text encodings the library builds and reads by hand: the
// application/x-www-form-urlencoded forms of the URL Standard, and
// percent-encoding of one path segment.
//
//   form_encode("AC/DC é")           == "AC%2FDC+%C3%A9"
//   form_decode("a=1&b=x+y&c=%41")   == {{"a", "1"}, {"b", "x y"}, {"c", "A"}}
//   percent_encode_path("spotify:search:a b?") == "spotify:search:a%20b%3F"
//
// All three work on bytes: texts go in and come out as given, never checked
// for UTF-8. Threading: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qs {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Keeps A-Z a-z 0-9 * - . _, turns a blank into '+' and every other byte into
// '%' and two upper-case hexadecimal digits.
std::string form_encode(std::string_view text);

// The name/value pairs of a raw query, in order: pieces split on '&' (empty
// pieces skipped), each split at its first '=' (none: the value is empty),
// '+' read as a blank, "%XX" as its byte; a '%' not followed by two
// hexadecimal digits stays as it is.
FormPairs form_decode(std::string_view query);

// Keeps the unreserved characters A-Z a-z 0-9 - . _ ~ and ':', and turns every
// other byte into '%' and two upper-case hexadecimal digits, so no byte of
// `text` can end the path or start a query or fragment.
std::string percent_encode_path(std::string_view text);

}  // namespace qs
