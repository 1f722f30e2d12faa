// The callers that decide by a failure's kind alone (the timed request's
// network problem, spclient_request's asking again) read every libcurl
// failure as the transport's sorting does: the kind and the sorting of a code
// are chosen in one place, and a code given the wrong kind would have a
// failure that lasts asked again, or one that passes taken for good.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <fmt/format.h>

#include "base/error.h"
#include "engine/timed_request.h"
#include "session/http/curl_error.h"
#include "session/http/transport_failure.h"
#include "session/spclient/spclient_request.h"

namespace qs {
namespace {

// As a transfer may end: straight to the server, before or after it was ready
// to send the request; through a proxy that refused the tunnel, or could not reach the
// server for now.
const CurlTransferFacts kTransferEnds[] = {
    {},
    {.ready_to_send = true},
    {.proxy_connect_status = 403},
    {.proxy_connect_status = 407},
    {.proxy_connect_status = 502},
};

TEST(TransportFailureAgreement, KindBasedCallersReadEveryLibcurlFailureAsTheSortingDoes) {
  for (int value = CURLE_OK + 1; value < CURL_LAST; ++value) {
    const auto code = static_cast<CURLcode>(value);
    for (const CurlTransferFacts& facts : kTransferEnds) {
      SCOPED_TRACE(fmt::format("{} ({}), CONNECT answered {}, ready to send: {}", value, curl_easy_strerror(code),
                               facts.proxy_connect_status, facts.ready_to_send));
      const Error error = curl_error(code, "", facts);
      const ErrorKind kind = error.kind();
      switch (sort_transport_failure(error)) {
        case TransportFailure::kPassesWithTime:
          EXPECT_TRUE(is_network_problem(kind)) << "the timed request";
          EXPECT_TRUE(is_tried_again(kind)) << "spclient_request";
          break;
        case TransportFailure::kLasts:
          EXPECT_FALSE(is_network_problem(kind)) << "the timed request";
          EXPECT_FALSE(is_tried_again(kind)) << "spclient_request";
          break;
        case TransportFailure::kNone:
          // Our own stop, read as any cancellation of ours.
          EXPECT_EQ(kind, ErrorKind::kCancelled);
          break;
      }
    }
  }
}

}  // namespace
}  // namespace qs
