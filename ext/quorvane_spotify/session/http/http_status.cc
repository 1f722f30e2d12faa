/*
 * Maps HTTP status codes to standard reason phrases and to error kinds, and builds the client's
 * Error for a status it does not accept. http_status_error joins the two lookups: the phrase
 * shapes the text and the kind table alone picks the kind. The two switches are independent, so a
 * status can have a phrase yet still fall to kUnknown. A status that neither switch lists gets an
 * empty phrase and kUnknown.
 */
#include "session/http/http_status.h"

#include <string>

namespace qs {

// Each phrase is a string literal, so the returned view stays valid for the life of the program.
// Codes not listed, such as 306 or 599, return an empty view, and callers test it with empty().
std::string_view http_reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

// Only the codes listed here get a specific kind. The redirects 301, 307 and 308 count as
// kNotFound, while 302, 418 and 502, which have phrases, fall to kUnknown along with every 1xx and
// 2xx code.
ErrorKind http_status_error_kind(std::uint16_t status) {
  switch (status) {
    case 301: case 307: case 308: case 404: case 410:
      return ErrorKind::kNotFound;
    case 400: case 405: case 406: case 411: case 413: case 414: case 415: case 431: case 505:
      return ErrorKind::kInvalidArgument;
    case 401: case 407: case 511:
      return ErrorKind::kUnauthenticated;
    case 402: case 403:
      return ErrorKind::kPermissionDenied;
    case 408: case 504:
      return ErrorKind::kDeadlineExceeded;
    case 412: case 417: case 428:
      return ErrorKind::kFailedPrecondition;
    case 416:
      return ErrorKind::kOutOfRange;
    case 421: case 451: case 500: case 503:
      return ErrorKind::kUnavailable;
    case 429:
      return ErrorKind::kResourceExhausted;
    case 501:
      return ErrorKind::kUnimplemented;
    default:
      return ErrorKind::kUnknown;
  }
}

Error http_status_error(std::uint16_t status) {
  std::string_view phrase = http_reason_phrase(status);
  // For 404 this gives "Response status code: 404 Not Found". For 599, which has no phrase, it
  // gives "Response status code: 599 <unknown status code>".
  std::string text = "Response status code: " + std::to_string(status) + " " +
                     std::string(phrase.empty() ? "<unknown status code>" : phrase);
  // The component is named "StatusCode" and carries the number as its detail string, which the
  // tests show rendered as the diagnostic "StatusCode(503)".
  return Error(http_status_error_kind(status),
               std::make_unique<ComponentError>("StatusCode", std::move(text), std::to_string(status)));
}

}  // namespace qs
