#include "session/http/curl_error.h"

#include <fmt/format.h>

namespace qs {
namespace {

struct CurlCodeMeaning {
  CURLcode code;
  TransportFailure failure;
  ErrorKind kind;
};

constexpr auto kPasses = TransportFailure::kPassesWithTime;
constexpr auto kLasts = TransportFailure::kLasts;

// One row per code the transport can meet, each saying when libcurl gives it.
constexpr CurlCodeMeaning kCurlCodes[] = {
    // The proxy's name did not resolve, or the resolver gave no answer in time.
    {CURLE_COULDNT_RESOLVE_PROXY, kPasses, ErrorKind::kUnavailable},
    // The host's name did not resolve, or the resolver gave no answer in time.
    {CURLE_COULDNT_RESOLVE_HOST, kPasses, ErrorKind::kUnavailable},
    // The host or the proxy refused the connection, or could not be reached.
    {CURLE_COULDNT_CONNECT, kPasses, ErrorKind::kUnavailable},
    // A proxy's own handshake failed.
    {CURLE_PROXY, kPasses, ErrorKind::kUnavailable},
    // The TLS handshake failed: mostly a connection closed or reset in the
    // middle of it, as by a server or CDN node that restarts.
    {CURLE_SSL_CONNECT_ERROR, kPasses, ErrorKind::kUnavailable},
    // The connection broke while the request went out.
    {CURLE_SEND_ERROR, kPasses, ErrorKind::kUnavailable},
    // The connection broke while the answer came in, such as a reset.
    {CURLE_RECV_ERROR, kPasses, ErrorKind::kUnavailable},
    // The connection closed before any of the answer came.
    {CURLE_GOT_NOTHING, kPasses, ErrorKind::kUnavailable},
    // The connection closed before the body reached its announced length.
    {CURLE_PARTIAL_FILE, kPasses, ErrorKind::kUnavailable},
    // The HTTP/2 session failed, such as a GOAWAY from a server that restarts.
    {CURLE_HTTP2, kPasses, ErrorKind::kUnavailable},
    // The server reset the request's HTTP/2 stream, or refused it.
    {CURLE_HTTP2_STREAM, kPasses, ErrorKind::kUnavailable},
    // No connection within the connect limit, or a transfer that stayed under
    // the rate floor for the low-speed time.
    {CURLE_OPERATION_TIMEDOUT, kPasses, ErrorKind::kDeadlineExceeded},
    // A scheme other than http and https, or an answer in an HTTP version the
    // transport does not speak.
    {CURLE_UNSUPPORTED_PROTOCOL, kLasts, ErrorKind::kInvalidArgument},
    // The URL does not parse.
    {CURLE_URL_MALFORMAT, kLasts, ErrorKind::kInvalidArgument},
    // The answer does not parse as HTTP: the port speaks something else.
    {CURLE_WEIRD_SERVER_REPLY, kLasts, ErrorKind::kFailedPrecondition},
    // The server's certificate, or the host name in it, did not verify: a
    // new connection meets the same certificate.
    {CURLE_PEER_FAILED_VERIFICATION, kLasts, ErrorKind::kFailedPrecondition},
    // The certificate's issuer is not the one required.
    {CURLE_SSL_ISSUER_ERROR, kLasts, ErrorKind::kFailedPrecondition},
    // The server's public key is not the pinned one.
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, kLasts, ErrorKind::kFailedPrecondition},
    // The certificate's stapled status did not verify.
    {CURLE_SSL_INVALIDCERTSTATUS, kLasts, ErrorKind::kFailedPrecondition},
    // The TLS library's crypto engine asked for is not there,
    {CURLE_SSL_ENGINE_NOTFOUND, kLasts, ErrorKind::kFailedPrecondition},
    // cannot be made the default,
    {CURLE_SSL_ENGINE_SETFAILED, kLasts, ErrorKind::kFailedPrecondition},
    // or does not start.
    {CURLE_SSL_ENGINE_INITFAILED, kLasts, ErrorKind::kFailedPrecondition},
    // Our client certificate cannot be used.
    {CURLE_SSL_CERTPROBLEM, kLasts, ErrorKind::kFailedPrecondition},
    // The cipher list we set cannot be used.
    {CURLE_SSL_CIPHER, kLasts, ErrorKind::kFailedPrecondition},
    // The trusted roots cannot be loaded (SSL_CERT_FILE, SSL_CERT_DIR, the
    // options' files, the system's store).
    {CURLE_SSL_CACERT_BADFILE, kLasts, ErrorKind::kFailedPrecondition},
    // The revocation list cannot be loaded.
    {CURLE_SSL_CRL_BADFILE, kLasts, ErrorKind::kFailedPrecondition},
    // The server demands a client certificate, which we have none of.
    {CURLE_SSL_CLIENTCERT, kLasts, ErrorKind::kFailedPrecondition},
    // A callback of ours aborted the transfer: our own stop.
    {CURLE_ABORTED_BY_CALLBACK, TransportFailure::kNone, ErrorKind::kCancelled},
};

// Any other code is a fault of the client itself or of a feature it does not
// use: asking again meets it again.
constexpr CurlCodeMeaning kOtherCurlCode = {CURLE_OK, kLasts, ErrorKind::kFailedPrecondition};

// A proxy that refused the tunnel (403, 407, any answer but 2xx and 5xx)
// refuses it again, whichever code libcurl gave (a failed receive, in 7.88).
// A 5xx says that the proxy could not reach the server for now, and is sorted
// by the code as the server's own failure would be.
constexpr CurlCodeMeaning kTunnelRefused = {CURLE_OK, kLasts, ErrorKind::kFailedPrecondition};

bool proxy_refused_tunnel(const CurlTransferFacts& facts) {
  const long status = facts.proxy_connect_status;
  return status != 0 && (status < 200 || status > 299) && (status < 500 || status > 599);
}

const CurlCodeMeaning& meaning_of(CURLcode code, const CurlTransferFacts& facts) {
  if (proxy_refused_tunnel(facts)) return kTunnelRefused;
  for (const CurlCodeMeaning& row : kCurlCodes) {
    if (row.code == code) return row;
  }
  return kOtherCurlCode;
}

}  // namespace

CurlTransferFacts read_transfer_facts(CURL* easy) {
  CurlTransferFacts facts;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &facts.proxy_connect_status);
  return facts;
}

TransportFailure CurlError::transport_failure() const { return meaning_of(code_, facts_).failure; }

std::string CurlError::text() const {
  std::string text = curl_easy_strerror(code_);
  if (!detail_.empty()) text += ": " + detail_;
  return text;
}

std::string CurlError::diagnostic() const {
  return fmt::format("Curl {{ code: {}, message: {}, detail: {} }}", static_cast<int>(code_),
                     debug_quote(curl_easy_strerror(code_)), debug_quote(detail_));
}

Error curl_error(CURLcode code, std::string_view detail, CurlTransferFacts facts) {
  return Error(meaning_of(code, facts).kind, std::make_unique<CurlError>(code, std::string(detail), facts));
}

Error curl_url_error(CURLUcode code) {
  const std::string message = curl_url_strerror(code);
  return Error(ErrorKind::kFailedPrecondition,
               std::make_unique<ComponentError>("UrlParse", message,
                                                fmt::format("{}", static_cast<int>(code))));
}

}  // namespace qs
