#include "session/http/transport_failure.h"

#include "session/http/curl_error.h"

namespace qs {

TransportFailure sort_transport_failure(const Error& error) {
  for (const ErrorCause* cause = &error.error(); cause != nullptr; cause = cause->cause()) {
    if (const auto* curl = dynamic_cast<const CurlError*>(cause)) return transport_failure_of_curl_code(curl->code());
  }
  return TransportFailure::kNone;
}

bool passes_with_time(const Error& error) { return sort_transport_failure(error) == TransportFailure::kPassesWithTime; }

}  // namespace qs
