// The request and response values of the session's HTTP client.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qs {

// Header lines in order; a name may repeat. Names compare without regard to case.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Http11 lets the TLS handshake (ALPN) choose HTTP/2 or HTTP/1.1; Http2 asks
// for HTTP/2 also on plain connections (prior knowledge); Http10 forces 1.0.
enum class HttpVersion { kHttp10, kHttp11, kHttp2 };

struct HttpRequest {
  std::string method = "GET";
  std::string uri;
  HttpVersion version = HttpVersion::kHttp11;
  HttpHeaders headers;
  std::string body;
  // On a connection of its own, never a pooled one nor another stream of an
  // HTTP/2 connection: a try after a silence or a failure must not wait on,
  // or join, the connection that may be the dead one.
  bool fresh_connection = false;
};

struct HttpResponseHead {
  std::uint16_t status = 0;
  HttpVersion version = HttpVersion::kHttp11;
  HttpHeaders headers;
};

// The first value of header `name`, or null.
const std::string* find_header(const HttpHeaders& headers, std::string_view name);
bool header_name_equals(std::string_view a, std::string_view b);

// A header name is a token (RFC 9110): visible characters but delimiters.
bool is_valid_header_name(std::string_view name);
// A header value may hold no control byte (below 0x20) but tab, and no 0x7F:
// CR or LF would end the line and let a value inject headers of its own.
// HttpClient checks every caller header with it.
bool is_valid_header_value(std::string_view value);

}  // namespace qs
