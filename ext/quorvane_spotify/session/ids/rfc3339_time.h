// Date and time texts with a UTC offset, as HTTP services write them in
// headers: 2024-05-01T12:00:30Z, 2024-05-01T14:00:30.250+02:00.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qs {

// Milliseconds since the Unix epoch (UTC) of an RFC 3339 date-time: "T", "t"
// or a blank between date and time, an optional fraction of a second (digits
// past the millisecond are dropped), and "Z", "z" or "+hh:mm" / "-hh:mm".
// Nullopt for anything else or a part out of range.
std::optional<std::int64_t> parse_rfc3339_unix_ms(std::string_view text);

}  // namespace qs
