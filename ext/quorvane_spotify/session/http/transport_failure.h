// How long a failure of the transport lasts: whether asking again later may
// get through. Every caller that retries, reconnects or asks a URL again
// reads it here, so that they all sort a failure alike; the failure's error
// kind comes from the same sorting (curl_error.h).
#pragma once

#include "base/error.h"

namespace qs {

enum class TransportFailure {
  // No failure of the transport: no libcurl failure among the causes (a
  // status, the client's budget, a request our own side cancelled), or a
  // transfer that our own callback aborted.
  kNone,
  // The server, or the way to it, is down for now: a connection refused,
  // reset or closed at any stage (the TLS handshake included), no answer in
  // time, an HTTP/2 session or stream that failed, a name that does not
  // resolve for now, a body cut short.
  kPassesWithTime,
  // Asking again meets the same failure: a certificate or host name that
  // does not verify, a malformed URL, a protocol the server refuses, a
  // fault of the local TLS configuration, an answer that is not HTTP, a
  // proxy that refused the tunnel.
  kLasts,
};

// Sorts the first libcurl failure among the error and its causes.
TransportFailure sort_transport_failure(const Error& error);

// sort_transport_failure(error) == kPassesWithTime.
bool passes_with_time(const Error& error);

// Whether the first libcurl failure among the error and its causes came once
// its transfer was ready to send the request (the connection, any tunnel and
// the TLS handshake were up, and the request was about to be written), so
// that the server may have taken the request; false for a failure before,
// and without a libcurl failure.
bool failed_once_ready_to_send(const Error& error);

}  // namespace qs
