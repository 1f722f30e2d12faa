// Pieces of Session::connect, for the session layer's own tests.
#pragma once

#include <cstdint>
#include <string>

#include "session/ids/credentials.h"

namespace qs {

// Access points tried before connect gives up.
inline constexpr std::uint8_t kMaxAccessPointAttempts = 6;

// The name a login is reported and kept under: the reusable credentials' user
// name, or "UNKNOWN" when they carry none.
std::string authenticated_name(const Credentials& reusable);

}  // namespace qs
