#include "session/http/curl_error.h"

#include <gtest/gtest.h>

namespace qs {
namespace {

TEST(CurlErrorTest, CodesToKinds) {
  const std::pair<CURLcode, ErrorKind> cases[] = {
      {CURLE_COULDNT_CONNECT, ErrorKind::kUnavailable},
      {CURLE_COULDNT_RESOLVE_HOST, ErrorKind::kUnavailable},
      {CURLE_COULDNT_RESOLVE_PROXY, ErrorKind::kUnavailable},
      {CURLE_SSL_CONNECT_ERROR, ErrorKind::kUnavailable},
      {CURLE_PEER_FAILED_VERIFICATION, ErrorKind::kFailedPrecondition},
      {CURLE_SSL_ISSUER_ERROR, ErrorKind::kFailedPrecondition},
      {CURLE_SSL_CACERT_BADFILE, ErrorKind::kUnavailable},
      {CURLE_OPERATION_TIMEDOUT, ErrorKind::kDeadlineExceeded},
      {CURLE_PARTIAL_FILE, ErrorKind::kDataLoss},
      {CURLE_GOT_NOTHING, ErrorKind::kDataLoss},
      {CURLE_ABORTED_BY_CALLBACK, ErrorKind::kCancelled},
      {CURLE_URL_MALFORMAT, ErrorKind::kInvalidArgument},
      {CURLE_UNSUPPORTED_PROTOCOL, ErrorKind::kInvalidArgument},
      {CURLE_RECV_ERROR, ErrorKind::kUnknown},
      {CURLE_SEND_ERROR, ErrorKind::kUnknown},
      {CURLE_HTTP2, ErrorKind::kUnknown},
      {CURLE_OUT_OF_MEMORY, ErrorKind::kUnknown},
  };
  for (const auto& [code, kind] : cases) {
    SCOPED_TRACE(curl_easy_strerror(code));
    EXPECT_EQ(curl_error(code).kind(), kind);
  }
}

TEST(CurlErrorTest, TextCarriesTheDetail) {
  const Error error = curl_error(CURLE_COULDNT_CONNECT, "Failed to connect to 127.0.0.1 port 9");
  EXPECT_EQ(error.text(),
            "Service unavailable { Couldn't connect to server: Failed to connect to 127.0.0.1 port 9 }");
  EXPECT_EQ(error.error().diagnostic(),
            "Curl { code: 7, message: \"Couldn't connect to server\", detail: \"Failed to connect "
            "to 127.0.0.1 port 9\" }");
  EXPECT_EQ(curl_error(CURLE_GOT_NOTHING).error().text(), "Server returned nothing (no headers, no data)");
}

TEST(CurlErrorTest, RefusedUrlsAreFailedPreconditions) {
  CURLU* url = curl_url();
  const CURLUcode code = curl_url_set(url, CURLUPART_URL, "http://[::1", 0);
  curl_url_cleanup(url);
  ASSERT_NE(code, CURLUE_OK);
  const Error error = curl_url_error(code);
  EXPECT_EQ(error.kind(), ErrorKind::kFailedPrecondition);
  EXPECT_EQ(error.error().text(), curl_url_strerror(code));
}

}  // namespace
}  // namespace qs
