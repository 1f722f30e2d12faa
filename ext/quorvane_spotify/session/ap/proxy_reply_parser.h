// The head of an HTTP/1.x response, parsed from the start of a buffer that
// may hold only part of it (the proxy's answer to CONNECT).
//
// Accepts "HTTP/1.0" and "HTTP/1.1", a three-digit status, an optional
// reason phrase, at most 16 header lines, CR LF or bare LF line ends. Error
// texts: "invalid HTTP version", "invalid response status", "invalid header
// name", "invalid header value", "invalid new line", "too many headers".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

namespace qs {

inline constexpr std::size_t kProxyReplyMaxHeaders = 16;

struct ProxyReplyHead {
  int status = 0;
  std::string reason;      // empty when the status line has none
  std::size_t size = 0;    // bytes of the head, up to and including the empty line
};
struct ProxyReplyPartial {};
struct ProxyReplyError {
  std::string text;
};

using ProxyReplyParse = std::variant<ProxyReplyHead, ProxyReplyPartial, ProxyReplyError>;

ProxyReplyParse parse_proxy_reply_head(std::span<const std::uint8_t> bytes);

}  // namespace qs
