// Every user of a libcurl failure sorts it alike: the search's network
// problem, the token exchange's retry, the open's asking a URL again, and the
// error kind, which the timed request and spclient_request read.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/error.h"
#include "engine/queries/typed_search.h"
#include "engine/timed_request.h"
#include "playback/fetch/first_range.h"
#include "session/http/curl_error.h"
#include "session/http/http_status.h"
#include "session/http/transport_failure.h"
#include "session/oauth/token_exchange.h"
#include "session/spclient/spclient_request.h"

namespace qs {
namespace {

constexpr auto kPasses = TransportFailure::kPassesWithTime;
constexpr auto kLasts = TransportFailure::kLasts;

struct CurlCodeRow {
  CURLcode code;
  TransportFailure sort;
  ErrorKind kind;
};

// Each code once: every code of the table in curl_error.cc, then a few outside it.
const CurlCodeRow kCurlCodeRows[] = {
    {CURLE_COULDNT_RESOLVE_PROXY, kPasses, ErrorKind::kUnavailable},
    {CURLE_COULDNT_RESOLVE_HOST, kPasses, ErrorKind::kUnavailable},
    {CURLE_COULDNT_CONNECT, kPasses, ErrorKind::kUnavailable},
    {CURLE_PROXY, kPasses, ErrorKind::kUnavailable},
    {CURLE_SSL_CONNECT_ERROR, kPasses, ErrorKind::kUnavailable},
    {CURLE_SEND_ERROR, kPasses, ErrorKind::kUnavailable},
    {CURLE_RECV_ERROR, kPasses, ErrorKind::kUnavailable},
    {CURLE_GOT_NOTHING, kPasses, ErrorKind::kUnavailable},
    {CURLE_PARTIAL_FILE, kPasses, ErrorKind::kUnavailable},
    {CURLE_HTTP2, kPasses, ErrorKind::kUnavailable},
    {CURLE_HTTP2_STREAM, kPasses, ErrorKind::kUnavailable},
    {CURLE_OPERATION_TIMEDOUT, kPasses, ErrorKind::kDeadlineExceeded},
    {CURLE_UNSUPPORTED_PROTOCOL, kLasts, ErrorKind::kInvalidArgument},
    {CURLE_URL_MALFORMAT, kLasts, ErrorKind::kInvalidArgument},
    {CURLE_WEIRD_SERVER_REPLY, kLasts, ErrorKind::kFailedPrecondition},
    {CURLE_PEER_FAILED_VERIFICATION, kLasts, ErrorKind::kFailedPrecondition},
    {CURLE_SSL_ISSUER_ERROR, kLasts, ErrorKind::kFailedPrecondition},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, kLasts, ErrorKind::kFailedPrecondition},
    {CURLE_SSL_INVALIDCERTSTATUS, kLasts, ErrorKind::kFailedPrecondition},
    {CURLE_SSL_ENGINE_NOTFOUND, kLasts, ErrorKind::kFailedPrecondition},
    {CURLE_SSL_ENGINE_SETFAILED, kLasts, ErrorKind::kFailedPrecondition},
    {CURLE_SSL_ENGINE_INITFAILED, kLasts, ErrorKind::kFailedPrecondition},
    {CURLE_SSL_CERTPROBLEM, kLasts, ErrorKind::kFailedPrecondition},
    {CURLE_SSL_CIPHER, kLasts, ErrorKind::kFailedPrecondition},
    {CURLE_SSL_CACERT_BADFILE, kLasts, ErrorKind::kFailedPrecondition},
    {CURLE_SSL_CRL_BADFILE, kLasts, ErrorKind::kFailedPrecondition},
    {CURLE_SSL_CLIENTCERT, kLasts, ErrorKind::kFailedPrecondition},
    {CURLE_ABORTED_BY_CALLBACK, TransportFailure::kNone, ErrorKind::kCancelled},
    {CURLE_OUT_OF_MEMORY, kLasts, ErrorKind::kFailedPrecondition},
    {CURLE_WRITE_ERROR, kLasts, ErrorKind::kFailedPrecondition},
    {CURLE_BAD_CONTENT_ENCODING, kLasts, ErrorKind::kFailedPrecondition},
    {CURLE_TOO_MANY_REDIRECTS, kLasts, ErrorKind::kFailedPrecondition},
};

// A layer's own failure that carries the one it met, as its cause.
class CarriedFailure final : public ErrorCause {
 public:
  explicit CarriedFailure(Error carried) : carried_(std::move(carried)) {}
  std::string text() const override { return "the request failed"; }
  std::string diagnostic() const override { return "CarriedFailure"; }
  const ErrorCause* cause() const override { return &carried_.error(); }

 private:
  Error carried_;
};

Error carried_by_another(Error error) {
  return Error(ErrorKind::kInternal, std::make_unique<CarriedFailure>(std::move(error)));
}

TEST(TransportFailureAgreement, EveryUserSortsALibcurlFailureAlike) {
  for (const CurlCodeRow& row : kCurlCodeRows) {
    SCOPED_TRACE(fmt::format("{} ({})", static_cast<int>(row.code), curl_easy_strerror(row.code)));
    const bool passes = row.sort == kPasses;
    EXPECT_EQ(curl_error(row.code).kind(), row.kind);
    // Our own stop is no transport failure; its kind is read as that of any
    // cancellation of ours.
    if (row.sort != TransportFailure::kNone) {
      EXPECT_EQ(is_network_problem(row.kind), passes) << "the timed request";
      EXPECT_EQ(is_tried_again(row.kind), passes) << "spclient_request";
    }
    for (const bool carried : {false, true}) {
      SCOPED_TRACE(carried ? "carried by another error" : "as it came");
      const Error error = carried ? carried_by_another(curl_error(row.code)) : curl_error(row.code);
      EXPECT_EQ(sort_transport_failure(error), row.sort);
      EXPECT_EQ(is_pathfinder_network_failure(error), passes) << "the search";
      EXPECT_EQ(oauth::is_retried_failure(error), passes) << "the token exchange";
      EXPECT_EQ(url_may_answer_later(error), passes) << "the open";
    }
  }
}

// Failures that are no libcurl failure: no user takes one for a failure that
// passes with time, whatever its kind.
struct OtherFailureRow {
  const char* name;
  Error (*make)();
};

const OtherFailureRow kOtherFailureRows[] = {
    {"a request our own side cancelled", [] { return Error(ErrorKind::kCancelled, "request cancelled"); }},
    {"a status that is down for now", [] { return http_status_error(503); }},
    {"the client's budget",
     [] { return Error(ErrorKind::kResourceExhausted, "rate limited for at least another 1 seconds"); }},
    {"a transfer that ended without a head and without a libcurl failure",
     [] { return Error(ErrorKind::kUnknown, "connection closed before a response head"); }},
};

TEST(TransportFailureAgreement, OtherFailuresAreNoTransportFailure) {
  for (const OtherFailureRow& row : kOtherFailureRows) {
    SCOPED_TRACE(row.name);
    for (const bool carried : {false, true}) {
      SCOPED_TRACE(carried ? "carried by another error" : "as it came");
      const Error error = carried ? carried_by_another(row.make()) : row.make();
      EXPECT_EQ(sort_transport_failure(error), TransportFailure::kNone);
      EXPECT_FALSE(is_pathfinder_network_failure(error)) << "the search";
      EXPECT_FALSE(oauth::is_retried_failure(error)) << "the token exchange";
      EXPECT_FALSE(url_may_answer_later(error)) << "the open";
    }
  }
}

}  // namespace
}  // namespace qs
