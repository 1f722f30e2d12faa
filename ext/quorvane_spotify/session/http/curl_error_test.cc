/*
 * Checks how curl errors read: libcurl's message followed by ": " and the detail, the Error's text
 * wrapping that in its kind's name, the diagnostic form with the numeric code, and URL parser
 * refusals reported as FailedPrecondition with the parser's own text.
 */
#include "session/http/curl_error.h"

#include <gtest/gtest.h>

namespace qs {
namespace {

TEST(CurlErrorTest, TextCarriesTheDetail) {
  const Error error = curl_error(CURLE_COULDNT_CONNECT, "Failed to connect to 127.0.0.1 port 9");
  EXPECT_EQ(error.text(),
            "Service unavailable { Couldn't connect to server: Failed to connect to 127.0.0.1 port 9 }");
  EXPECT_EQ(error.error().diagnostic(),
            "Curl { code: 7, message: \"Couldn't connect to server\", detail: \"Failed to connect "
            "to 127.0.0.1 port 9\" }");
  // Without a detail, the text is libcurl's message alone, with no ": " suffix.
  EXPECT_EQ(curl_error(CURLE_GOT_NOTHING).error().text(), "Server returned nothing (no headers, no data)");
}

TEST(CurlErrorTest, RefusedUrlsAreFailedPreconditions) {
  CURLU* url = curl_url();
  // The unclosed IPv6 bracket makes libcurl's URL parser refuse the URL.
  const CURLUcode code = curl_url_set(url, CURLUPART_URL, "http://[::1", 0);
  curl_url_cleanup(url);
  ASSERT_NE(code, CURLUE_OK);
  const Error error = curl_url_error(code);
  EXPECT_EQ(error.kind(), ErrorKind::kFailedPrecondition);
  EXPECT_EQ(error.error().text(), curl_url_strerror(code));
}

}  // namespace
}  // namespace qs
