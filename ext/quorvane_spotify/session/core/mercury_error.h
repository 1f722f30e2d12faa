// The errors of Mercury dispatch (MercuryDispatchError) as Errors.
#pragma once

#include <string>

#include "base/error.h"

namespace qs {

enum class MercuryErrorCase {
  kUnexpectedPacketType,  // detail: the packet type's name
  kUnhandledResponse,     // detail: the response's debug form
  kMalformedPacket,       // detail: what is wrong
  kTooManyMessages,       // detail: the limit
};

Error mercury_error(MercuryErrorCase error_case, std::string detail);

}  // namespace qs
