#include "base/proxy_url.h"

#include <gtest/gtest.h>

namespace qs {
namespace {

TEST(ProxyUrl, PortDefaultsByScheme) {
  const struct {
    const char* url;
    const char* http_url;  // empty: refused
    const char* error;
  } cases[] = {
      {"http://proxy.example:3128", "http://proxy.example:3128", ""},
      {"http://proxy.example", "http://proxy.example:80", ""},
      {"https://proxy.example", "http://proxy.example:443", ""},
      {"ws://10.0.0.1", "http://10.0.0.1:80", ""},
      {"wss://10.0.0.1", "http://10.0.0.1:443", ""},
      {"ftp://10.0.0.1", "http://10.0.0.1:21", ""},
      {"http://user:secret@proxy.example:8080/path", "http://proxy.example:8080", ""},
      {"http://[::1]:8080", "http://[::1]:8080", ""},
      {"http://a%25b%7f:8080", "http://a%25b%7F:8080", ""},
      {"socks5://proxy.example", "", "No port number in the URL"},
      {"socks5://proxy.example:1080", "http://proxy.example:1080", ""},
      {"http://", "", "No host name in the URL"},
      {"http://proxy.example:65535", "http://proxy.example:65535", ""},
      {"http://proxy.example:0", "", "invalid proxy URL: port 0"},
      {"http://proxy.example:65536", "", ""},
      {"not a url", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Result<ProxyAddress> address = parse_proxy_url(c.url);
    if (*c.http_url != '\0') {
      ASSERT_TRUE(address.has_value()) << address.error().text();
      EXPECT_EQ(address->http_url(), c.http_url);
    } else {
      ASSERT_FALSE(address.has_value());
      EXPECT_EQ(address.error().kind(), ErrorKind::kInvalidArgument);
      if (*c.error != '\0') {
        EXPECT_EQ(address.error().error().text(), c.error);
      }
    }
  }
}

}  // namespace
}  // namespace qs
