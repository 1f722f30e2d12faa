// The head of a ranged answer: status 206 and the Content-Range that says
// which bytes of how large a file the body holds.
//
//   Content-Range: bytes 0-65535/5000000
//                  unit  first last  size
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "session/http/http_message.h"

namespace qs {

struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t size = 0;
  bool operator==(const ContentRange&) const = default;
};

// Splits at the first "-" and the first "/" after it; the first position is
// the text after the last blank before the "-". Numbers are decimal with an
// optional "+". Errors: InvalidArgument for a byte that is no visible ASCII or
// tab; AudioFetchError::kHeader when there is no "-" or no "/" after it; the
// integer parse errors for a bad number.
Result<ContentRange> parse_content_range(std::string_view value);

// A 206 answer to the request for the bytes from `offset` on, and the range
// its body holds. Errors: AudioFetchError::kStatusCode for another status,
// kHeader without Content-Range, the parse errors above, and
// FailedPrecondition for a range that starts elsewhere or does not lie inside
// its file.
Result<ContentRange> check_partial_content(const HttpResponseHead& head, std::uint64_t offset);

}  // namespace qs
