// Why no CDN URL of an audio file can be used, as Errors.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace qs {

enum class CdnUrlError : std::uint8_t {
  kExpired = 0,     // "all URLs expired", DeadlineExceeded
  kStorage = 1,     // "resolved storage is not for CDN", Unavailable
  kUnresolved = 2,  // "no URLs resolved", Unavailable
};

// A ComponentError named after the variant ("Expired"), with the text and kind above.
Error cdn_url_error(CdnUrlError reason);

}  // namespace qs
