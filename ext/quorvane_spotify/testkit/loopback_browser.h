// A browser's side of a redirect for sign-in tests: raw bytes to a loopback
// listener, and the whole answer back.
#pragma once

#include <cstddef>

#include <cstdint>
#include <string>
#include <string_view>

namespace qs::testkit {

// Connects to 127.0.0.1:`port`, sends `bytes` and returns everything answered
// until the listener closes (at most 5 s), its sending side closed after the
// bytes; "" when the connection failed.
std::string send_to_loopback(std::uint16_t port, std::string_view bytes);

}  // namespace qs::testkit
