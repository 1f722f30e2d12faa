// The proxy setting of a session as an address: host and port, the port
// defaulting by scheme (http 80, https 443, ws 80, wss 443, ftp 21). Nothing
// else of the URL is used: no user name, password or path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/error.h"

namespace qs {

struct ProxyAddress {
  std::string host;  // without brackets for an IPv6 literal
  std::uint16_t port = 0;

  // "http://host:port" (brackets around an IPv6 literal): the proxy spoken to
  // in plain HTTP, whatever the scheme of the setting.
  std::string http_url() const;
};

// Why a proxy URL gives no address: "No host name in the URL", "No port number
// in the URL", or, for a malformed URL, the URL parser's own text or "port 0".
struct ProxyUrlProblem {
  std::string text;
  bool malformed = false;
};

// Host and port of a proxy URL of any scheme. The HTTP client and the
// access-point connection read the one proxy setting through this, each
// reporting a problem in its own error kind.
tl::expected<ProxyAddress, ProxyUrlProblem> split_proxy_url(std::string_view url);

// InvalidArgument for a text that is not a URL, and with "No host name in the
// URL" / "No port number in the URL" for a URL without host, or without port
// and known scheme.
Result<ProxyAddress> parse_proxy_url(std::string_view url);

}  // namespace qs
