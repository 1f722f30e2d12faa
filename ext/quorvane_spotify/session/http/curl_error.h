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
// A tunnel that the proxy refused (CONNECT answered with a status other than
// 2xx and 5xx, such as 403 or 407) lasts whatever its code: FailedPrecondition.
#pragma once

#include <string>
#include <string_view>

#include <curl/curl.h>

#include "base/error.h"
#include "session/http/transport_failure.h"

namespace qs {

// What a failed transfer's handle tells beside its code.
struct CurlTransferFacts {
  // The proxy's answer to CONNECT; 0 without a proxy, or when it gave none.
  long proxy_connect_status = 0;
  // The connection, any tunnel and the TLS handshake were up and the request
  // was about to be written: from then on the server may have taken it.
  bool ready_to_send = false;
};

// The proxy's answer, read from the handle once its transfer has ended; the
// transport knows whether it was ready to send (its request callback).
CurlTransferFacts read_transfer_facts(CURL* easy);

// The cause: text curl_easy_strerror(code), then ": " and the detail from the
// handle's error buffer when one is given; diagnostic
// Curl { code: <n>, message: "...", detail: "..." }.
class CurlError final : public ErrorCause {
 public:
  CurlError(CURLcode code, std::string detail, CurlTransferFacts facts = {})
      : code_(code), detail_(std::move(detail)), facts_(facts) {}
  CURLcode code() const { return code_; }
  const CurlTransferFacts& facts() const { return facts_; }
  TransportFailure transport_failure() const;
  std::string text() const override;
  std::string diagnostic() const override;

 private:
  CURLcode code_;
  std::string detail_;
  CurlTransferFacts facts_;
};

Error curl_error(CURLcode code, std::string_view detail = {}, CurlTransferFacts facts = {});

// A URL that libcurl's URL parser refuses: FailedPrecondition, text
// curl_url_strerror(code).
Error curl_url_error(CURLUcode code);

}  // namespace qs
