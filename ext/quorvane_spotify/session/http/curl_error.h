// libcurl failures as Errors; the CURLcode decides the kind.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "base/error.h"

namespace qs {

// CURLcode -> error kind:
//   could not resolve host or proxy, could not connect, TLS failures: Unavailable
//   the server's certificate or host name failed verification: FailedPrecondition
//     (not a network problem: nothing is retried or reconnected for it)
//   operation timed out: DeadlineExceeded
//   partial file, got nothing: DataLoss
//   aborted by callback (our own progress callback): Cancelled
//   malformed URL, unsupported protocol: InvalidArgument
//   everything else: Unknown
ErrorKind error_kind_from_curl_code(CURLcode code);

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

// A row of a table that sorts libcurl failures: the code, and when libcurl
// gives it.
struct CurlCodeCase {
  CURLcode code;
  const char* when;
};

// Whether `error` is a libcurl failure whose code is one of `cases`.
bool is_curl_failure_among(const Error& error, std::span<const CurlCodeCase> cases);

// A URL that libcurl's URL parser refuses: FailedPrecondition, text
// curl_url_strerror(code).
Error curl_url_error(CURLUcode code);

}  // namespace qs
