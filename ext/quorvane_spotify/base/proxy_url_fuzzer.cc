// The proxy setting as the environment gives it (a C string): an address that
// comes out has a host and a port, and its own URL gives the same address
// again once curl has put the host in its normal form ("8" is 0.0.0.8).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/proxy_url.h"

using namespace qs;

namespace {

bool same(const ProxyAddress& a, const ProxyAddress& b) { return a.host == b.host && a.port == b.port; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  auto address = split_proxy_url(text);
  if (!address) return 0;
  if (address->host.empty() || address->port == 0) abort();
  auto again = split_proxy_url(address->http_url());
  if (!again || again->port != address->port) abort();
  auto third = split_proxy_url(again->http_url());
  if (!third || !same(*third, *again)) abort();
  return 0;
}
