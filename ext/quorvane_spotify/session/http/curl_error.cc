#include "session/http/curl_error.h"

#include <algorithm>

#include <fmt/format.h>

namespace qs {

ErrorKind error_kind_from_curl_code(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_CLIENTCERT:
      return ErrorKind::kUnavailable;
    // The server is not the one asked for, or cannot prove it: asking again,
    // or over a new connection, meets the same certificate.
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return ErrorKind::kFailedPrecondition;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::kDeadlineExceeded;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return ErrorKind::kDataLoss;
    case CURLE_ABORTED_BY_CALLBACK:
      return ErrorKind::kCancelled;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ErrorKind::kInvalidArgument;
    default:
      return ErrorKind::kUnknown;
  }
}

std::string CurlError::text() const {
  std::string text = curl_easy_strerror(code_);
  if (!detail_.empty()) text += ": " + detail_;
  return text;
}

std::string CurlError::diagnostic() const {
  return fmt::format("Curl {{ code: {}, message: {}, detail: {} }}", static_cast<int>(code_),
                     debug_quote(curl_easy_strerror(code_)), debug_quote(detail_));
}

Error curl_error(CURLcode code, std::string_view detail) {
  return Error(error_kind_from_curl_code(code),
               std::make_unique<CurlError>(code, std::string(detail)));
}

Error curl_url_error(CURLUcode code) {
  const std::string message = curl_url_strerror(code);
  return Error(ErrorKind::kFailedPrecondition,
               std::make_unique<ComponentError>("UrlParse", message,
                                                fmt::format("{}", static_cast<int>(code))));
}

bool is_curl_failure_among(const Error& error, std::span<const CurlCodeCase> cases) {
  const auto* curl = dynamic_cast<const CurlError*>(&error.error());
  if (curl == nullptr) return false;
  return std::any_of(cases.begin(), cases.end(), [&](const CurlCodeCase& row) { return row.code == curl->code(); });
}

}  // namespace qs
