// libcurl failures as Errors; the CURLcode decides the kind, and how long the
// failure lasts (transport_failure.h), from one table (curl_error.cc):
//   a failure that passes with time (refused, reset or closed connections,
//   the TLS handshake included; HTTP/2 failures; names that do not resolve;
//   bodies cut short): Unavailable; a time-out: DeadlineExceeded
//   a failure that lasts (certificates and host names that do not verify,
//   local TLS configuration, answers that are not HTTP, every code the table
//   does not hold): FailedPrecondition; a malformed URL or a protocol the
//   transport does not speak: InvalidArgument
//   a transfer that our own callback aborted: Cancelled, and no failure of
//   the transport
#pragma once

#include <string>
#include <string_view>

#include <curl/curl.h>

#include "base/error.h"
#include "session/http/transport_failure.h"

namespace qs {

ErrorKind error_kind_from_curl_code(CURLcode code);
TransportFailure transport_failure_of_curl_code(CURLcode code);

// The cause: text curl_easy_strerror(code), then ": " and the detail from the
// handle's error buffer when one is given; diagnostic
// Curl { code: <n>, message: "...", detail: "..." }.
class CurlError final : public ErrorCause {
 public:
  CurlError(CURLcode code, std::string detail) : code_(code), detail_(std::move(detail)) {}
  CURLcode code() const { return code_; }
  std::string text() const override;
  std::string diagnostic() const override;

 private:
  CURLcode code_;
  std::string detail_;
};

Error curl_error(CURLcode code, std::string_view detail = {});

// A URL that libcurl's URL parser refuses: FailedPrecondition, text
// curl_url_strerror(code).
Error curl_url_error(CURLUcode code);

}  // namespace qs
