/*
 * Table-driven check of is_dropped_connection: refusals, resets, unanswered closes, HTTP/2 stream
 * resets and time-outs count as drops, while failed name resolution, TLS and certificate failures,
 * a cut body and an error that libcurl did not produce do not.
 */
#include "session/http/connection_failure.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include "session/http/curl_error.h"

namespace qs {
namespace {

struct FailureCase {
  const char* name;
  Error error;
  bool dropped;
};

TEST(ConnectionFailure, OnlyAConnectionThatWentDownIsDropped) {
  // "a cut body" is a failure that passes with time, yet it is still not a drop: only the listed
  // connection failures qualify.
  const FailureCase cases[] = {
      {"refused", curl_error(CURLE_COULDNT_CONNECT), true},
      {"reset", curl_error(CURLE_RECV_ERROR), true},
      {"closed unanswered", curl_error(CURLE_GOT_NOTHING), true},
      {"a stream reset", curl_error(CURLE_HTTP2_STREAM), true},
      {"timed out", curl_error(CURLE_OPERATION_TIMEDOUT), true},
      {"a name that does not resolve", curl_error(CURLE_COULDNT_RESOLVE_HOST), false},
      {"a TLS handshake that failed", curl_error(CURLE_SSL_CONNECT_ERROR), false},
      {"a certificate that does not verify", curl_error(CURLE_PEER_FAILED_VERIFICATION), false},
      {"a cut body", curl_error(CURLE_PARTIAL_FILE), false},
      {"not from the transport", Error(ErrorKind::kUnavailable, "unavailable"), false},
  };
  for (const FailureCase& c : cases) {
    // Each row's name goes into any failure message, so a mismatch shows which case broke.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_dropped_connection(c.error), c.dropped);
  }
}

}  // namespace
}  // namespace qs
