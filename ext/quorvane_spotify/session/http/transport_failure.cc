/*
 * Finds the first libcurl failure along an error's chain of causes and answers from it; with none
 * there, the sort is kNone and ready-to-send is false.
 */
#include "session/http/transport_failure.h"

#include "session/http/curl_error.h"

namespace qs {
namespace {

const CurlError* first_curl_failure(const Error& error) {
  // The walk begins with the error's own cause, so a CurlError at the top counts as well as one
  // carried deeper.
  for (const ErrorCause* cause = &error.error(); cause != nullptr; cause = cause->cause()) {
    if (const auto* curl = dynamic_cast<const CurlError*>(cause)) return curl;
  }
  return nullptr;
}

}  // namespace

TransportFailure sort_transport_failure(const Error& error) {
  const CurlError* curl = first_curl_failure(error);
  return curl != nullptr ? curl->transport_failure() : TransportFailure::kNone;
}

bool passes_with_time(const Error& error) { return sort_transport_failure(error) == TransportFailure::kPassesWithTime; }

bool failed_once_ready_to_send(const Error& error) {
  const CurlError* curl = first_curl_failure(error);
  return curl != nullptr && curl->facts().ready_to_send;
}

}  // namespace qs
