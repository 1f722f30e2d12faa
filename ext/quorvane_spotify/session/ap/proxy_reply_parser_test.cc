/*
 * Tests parse_proxy_reply_head() on complete heads, checking status, reason and size and that
 * every shorter prefix is Partial, and on malformed heads, each of which must give one specific
 * error text.
 */
#include "session/ap/proxy_reply_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace qs {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string many_headers(int count) {
  std::string headers;
  // Header i reads "X-Header-i: v" with CR LF, so every name is a distinct token.
  for (int i = 0; i < count; ++i) headers += "X-Header-" + std::to_string(i) + ": v\r\n";
  return headers;
}

struct HeadCase {
  std::string reply;
  int status;
  std::string reason;
  std::size_t size;  // of the head
};

TEST(ProxyReplyParser, CompleteHeads) {
  // Sixteen headers is the most accepted, so this head must still parse in full.
  const std::string sixteen = "HTTP/1.1 200 OK\r\n" + many_headers(16) + "\r\n";
  // Sizes count through the empty line: "HTTP/1.1 200 Connection established" is 35 bytes, and two
  // CR LF pairs make 39; bytes after the head are not counted.
  const HeadCase cases[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", 200, "Connection established", 39},
      {"HTTP/1.0 200 OK\r\n\r\nbytes after the head", 200, "OK", 19},
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n", 407,
       "Proxy Authentication Required", 73},
      {"HTTP/1.1 503\r\n\r\n", 503, "", 16},
      {"HTTP/1.1 502 \r\n\r\n", 502, "", 17},
      {"HTTP/1.1 200 OK\nVia: x\n\n", 200, "OK", 24},
      {sixteen, 200, "OK", sixteen.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const auto parsed = parse_proxy_reply_head(bytes_of(c.reply));
    ASSERT_TRUE(std::holds_alternative<ProxyReplyHead>(parsed));
    const auto& head = std::get<ProxyReplyHead>(parsed);
    EXPECT_EQ(head.status, c.status);
    EXPECT_EQ(head.reason, c.reason);
    EXPECT_EQ(head.size, c.size);
    // Every shorter prefix of the head is incomplete, never an error.
    for (std::size_t n = 0; n < c.size; ++n) {
      // Checking each n from 0 covers the empty buffer and a cut at every byte, including one
      // between CR and LF.
      ASSERT_TRUE(std::holds_alternative<ProxyReplyPartial>(parse_proxy_reply_head(bytes_of(c.reply.substr(0, n)))))
          << "prefix of " << n;
    }
  }
}

TEST(ProxyReplyParser, Errors) {
  // The 17-header case fails at the 17th header line, before its empty line is reached.
  const std::pair<std::string, std::string> cases[] = {
      {"HTTP/2.0 200 OK\r\n\r\n", "invalid HTTP version"},
      {"HTTP/1.2 200 OK\r\n\r\n", "invalid HTTP version"},
      {"SSH-2.0-OpenSSH\r\n", "invalid HTTP version"},
      {"HTTP/1.1200 OK\r\n\r\n", "invalid HTTP version"},
      {"HTTP/1.1 20x OK\r\n\r\n", "invalid response status"},
      {"HTTP/1.1 2000 OK\r\n\r\n", "invalid response status"},
      {"HTTP/1.1 200 O\x01K\r\n\r\n", "invalid response status"},
      {"HTTP/1.1 200 OK\rX\n\r\n", "invalid new line"},
      {"HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n", "invalid header name"},
      {"HTTP/1.1 200 OK\r\n: x\r\n\r\n", "invalid header name"},
      {"HTTP/1.1 200 OK\r\nName: a\x7f\r\n\r\n", "invalid header value"},
      {"HTTP/1.1 200 OK\r\n\rX", "invalid new line"},
      {"HTTP/1.1 200 OK\r\n" + many_headers(17) + "\r\n", "too many headers"},
  };
  for (const auto& [reply, text] : cases) {
    SCOPED_TRACE(reply);
    const auto parsed = parse_proxy_reply_head(bytes_of(reply));
    ASSERT_TRUE(std::holds_alternative<ProxyReplyError>(parsed));
    EXPECT_EQ(std::get<ProxyReplyError>(parsed).text, text);
  }
}

}  // namespace
}  // namespace qs
