/*
 * Checks the sorting of transport failures in two ways. The first uses errors built by hand, with
 * a libcurl failure at different depths of a cause chain or with none at all. The second uses real
 * transfers through HttpClient: a fake CONNECT proxy with a scripted reply, a port nothing listens
 * on, and a server that resets its connections. Each case gives the expected sort and
 * ready-to-send fact, and transfers also give the error kind. SCOPED_TRACE tags each failure with
 * its case name.
 */
#include "session/http/transport_failure.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "fake_http_server.h"
#include "reserved_port.h"
#include "session/http/curl_error.h"
#include "session/http/http_client.h"
#include "session/http/http_status.h"
#include "testkit/fake_connect_proxy.h"
#include "testkit/run_awaitable.h"

namespace qs {
namespace {

// A layer's own failure that carries the one it met, as its cause.
class CarriedFailure final : public ErrorCause {
 public:
  explicit CarriedFailure(Error carried) : carried_(std::move(carried)) {}
  std::string text() const override { return "the request failed"; }
  std::string diagnostic() const override { return "CarriedFailure"; }
  // Returns the carried error's own cause, so the walk steps from this layer straight into that
  // chain; nesting carried() twice puts the libcurl failure three links deep.
  const ErrorCause* cause() const override { return &carried_.error(); }

 private:
  Error carried_;
};

// The outer kind is kInternal whatever is carried; the sort reads only the chain, never this kind.
Error carried(Error error) { return Error(ErrorKind::kInternal, std::make_unique<CarriedFailure>(std::move(error))); }

struct CauseWalkCase {
  const char* name;
  std::function<Error()> make;
  TransportFailure sort;
  bool ready_to_send;
};

// The same CURLE_RECV_ERROR sorts kPassesWithTime on its own but kLasts when its facts carry a
// proxy CONNECT status of 403, so the sort looks at those facts and not only at the code.
// CURLE_ABORTED_BY_CALLBACK is a libcurl failure yet sorts kNone. Errors with no libcurl cause,
// such as a 503 status, a budget error or a cancellation, also sort kNone.
const CauseWalkCase kCauseWalkCases[] = {
    {"a libcurl failure as it came", [] { return curl_error(CURLE_COULDNT_CONNECT); },
     TransportFailure::kPassesWithTime, false},
    {"carried by another error",
     [] { return carried(curl_error(CURLE_RECV_ERROR, "", {.ready_to_send = true})); },
     TransportFailure::kPassesWithTime, true},
    {"carried two deep", [] { return carried(carried(curl_error(CURLE_PEER_FAILED_VERIFICATION))); },
     TransportFailure::kLasts, false},
    {"carried, from a proxy that refused the tunnel",
     [] { return carried(curl_error(CURLE_RECV_ERROR, "", {.proxy_connect_status = 403})); },
     TransportFailure::kLasts, false},
    {"a transfer our own callback aborted", [] { return carried(curl_error(CURLE_ABORTED_BY_CALLBACK)); },
     TransportFailure::kNone, false},
    {"a status that is down for now", [] { return carried(http_status_error(503)); }, TransportFailure::kNone, false},
    {"the client's budget",
     [] { return Error(ErrorKind::kResourceExhausted, "rate limited for at least another 1 seconds"); },
     TransportFailure::kNone, false},
    {"a request our own side cancelled", [] { return carried(Error(ErrorKind::kCancelled, "request cancelled")); },
     TransportFailure::kNone, false},
};

TEST(TransportFailure, TheFirstLibcurlFailureAmongTheCausesDecides) {
  for (const CauseWalkCase& c : kCauseWalkCases) {
    SCOPED_TRACE(c.name);
    const Error error = c.make();
    EXPECT_EQ(sort_transport_failure(error), c.sort);
    // passes_with_time must agree with the sort in every case, not just in the kPassesWithTime
    // ones.
    EXPECT_EQ(passes_with_time(error), c.sort == TransportFailure::kPassesWithTime);
    EXPECT_EQ(failed_once_ready_to_send(error), c.ready_to_send);
  }
}

// What the transport saw of a real transfer reaches the sorting: the proxy's
// answer to CONNECT, and whether the transfer was ready to send the request.
enum class Way { kThroughProxy, kToARefusingPort, kToAServerResettingAfterTheRequest };

struct TransferCase {
  const char* name;
  Way way;
  std::string proxy_reply;  // to CONNECT, kThroughProxy only
  TransportFailure sort;
  ErrorKind kind;
  bool ready_to_send;
};

const TransferCase kTransferCases[] = {
    {"a proxy refusing the tunnel", Way::kThroughProxy, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n",
     TransportFailure::kLasts, ErrorKind::kFailedPrecondition, false},
    {"a proxy asking for credentials", Way::kThroughProxy,
     "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n", TransportFailure::kLasts,
     ErrorKind::kFailedPrecondition, false},
    {"a proxy that cannot reach the server for now", Way::kThroughProxy,
     "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", TransportFailure::kPassesWithTime,
     ErrorKind::kUnavailable, false},
    {"a refused connection", Way::kToARefusingPort, "", TransportFailure::kPassesWithTime, ErrorKind::kUnavailable,
     false},
    {"a connection reset once the request arrived", Way::kToAServerResettingAfterTheRequest, "",
     TransportFailure::kPassesWithTime, ErrorKind::kUnavailable, true},
};

TEST(TransportFailure, TransfersAreSortedByWhatTheTransportSaw) {
  for (const TransferCase& c : kTransferCases) {
    SCOPED_TRACE(c.name);
    // Every case builds its own proxy, resetting server and reserved port, though only one is
    // used. The proxy's io_context runs on its own thread so that it can answer while
    // run_awaitable blocks this one.
    asio::io_context proxy_io;
    testkit::FakeConnectProxy proxy(proxy_io, {.reply_chunks = {c.proxy_reply}});
    std::thread proxy_thread([&proxy_io] { proxy_io.run(); });
    quorvane::testing::FakeHttpServer resetting;
    // Each connection to this server is dropped with a reset, and the hour-long length keeps that
    // behaviour for the whole case.
    resetting.drop_connections({.length = std::chrono::hours(1), .reset = true});
    const quorvane::testing::ReservedPort refusing;  // nothing listens on it

    HttpClientOptions options;
    HttpRequest request;
    switch (c.way) {
      case Way::kThroughProxy:
        options.proxy = "http://127.0.0.1:" + std::to_string(proxy.port());
        // The https target is only named in the CONNECT request; the outcome rests on the proxy's
        // scripted reply.
        request.uri = "https://127.0.0.1:9/";
        break;
      case Way::kToARefusingPort: request.uri = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/"; break;
      case Way::kToAServerResettingAfterTheRequest: request.uri = resetting.url("/"); break;
    }
    HttpClient client(options);
    const Result<std::string> body = testkit::run_awaitable(client.request_body(std::move(request)));

    // Stops and joins the proxy thread before any ASSERT can return early, since destroying a
    // joinable std::thread calls std::terminate.
    proxy_io.stop();
    proxy_thread.join();
    ASSERT_FALSE(body);
    const Error& error = body.error();
    EXPECT_EQ(sort_transport_failure(error), c.sort) << error.text();
    EXPECT_EQ(error.kind(), c.kind) << error.text();
    // Only the reset after the request counts as ready to send: the refused port and the proxy
    // cases fail before the request could be written.
    EXPECT_EQ(failed_once_ready_to_send(error), c.ready_to_send) << error.text();
  }
}

}  // namespace
}  // namespace qs
