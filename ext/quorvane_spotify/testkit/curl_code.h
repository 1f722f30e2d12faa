// The libcurl code behind a failed request, for tests that check exactly how a
// transfer failed.
#pragma once

#include <optional>

#include <curl/curl.h>

#include "base/error.h"
#include "session/http/curl_error.h"

namespace qs::testkit {

// Nothing when the failure did not come from libcurl.
inline std::optional<CURLcode> curl_code(const Error& error) {
  const auto* curl = dynamic_cast<const CurlError*>(&error.error());
  if (curl == nullptr) return std::nullopt;
  return curl->code();
}

}  // namespace qs::testkit
