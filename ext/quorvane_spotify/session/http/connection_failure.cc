/*
 * Decides whether an Error counts as a dropped connection by handing it to is_curl_failure_among
 * with a fixed table of six libcurl codes, each paired with a text saying when libcurl gives it.
 */
#include "session/http/connection_failure.h"

#include <curl/curl.h>

#include "session/http/curl_error.h"

namespace qs {
namespace {

// Codes left out of this table, such as a name that does not resolve, a failed TLS handshake,
// CURLE_PARTIAL_FILE or CURLE_HTTP2, do not count as drops here.
constexpr CurlCodeCase kDroppedConnections[] = {
    {CURLE_COULDNT_CONNECT, "the host refused the connection, or could not be reached"},
    {CURLE_SEND_ERROR, "the connection broke while the request went out"},
    {CURLE_RECV_ERROR, "the connection broke before the answer, such as a reset"},
    {CURLE_GOT_NOTHING, "the connection closed without an answer"},
    {CURLE_HTTP2_STREAM, "the server reset the request's HTTP/2 stream"},
    {CURLE_OPERATION_TIMEDOUT, "the transfer's own time limit passed"},
};

}  // namespace

bool is_dropped_connection(const Error& error) { return is_curl_failure_among(error, kDroppedConnections); }

}  // namespace qs
