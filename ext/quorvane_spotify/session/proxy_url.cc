#include "proxy_url.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace qs {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct PartDeleter {
  void operator()(char* part) const { curl_free(part); }
};

// One part of a parsed URL, or nullopt when it is absent.
std::optional<std::string> url_part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  // curl_url_get allocates the part; the owner frees it with curl_free after the string copy is
  // made.
  std::unique_ptr<char, PartDeleter> owned(raw);
  return std::string(raw);
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace

std::string ProxyAddress::http_url() const {
  const bool ipv6 = host.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

Result<ProxyAddress> parse_proxy_url(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  const std::string owned(text);
  // The text is copied because curl_url_set needs a NUL-terminated string and a string_view does
  // not guarantee one.
  const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code == CURLUE_NO_HOST) return fail(Error(ErrorKind::InvalidArgument, "No host name in the URL"));
  if (code != CURLUE_OK)
    return fail(Error(ErrorKind::InvalidArgument, "invalid proxy URL: " + std::string(curl_url_strerror(code))));

  ProxyAddress address;
  std::optional<std::string> host = url_part(url.get(), CURLUPART_HOST);
  if (!host || host->empty()) return fail(Error(ErrorKind::InvalidArgument, "No host name in the URL"));
  // For example, "[::1]" becomes "::1", so `host` holds the bare address and only http_url adds
  // brackets.
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
  address.host = std::move(*host);

  if (std::optional<std::string> port = url_part(url.get(), CURLUPART_PORT)) {
    std::from_chars(port->data(), port->data() + port->size(), address.port);
  } else if (auto by_scheme = default_port(url_part(url.get(), CURLUPART_SCHEME).value_or(""))) {
    address.port = *by_scheme;
  } else {
    return fail(Error(ErrorKind::InvalidArgument, "No port number in the URL"));
  }
  return address;
}

}  // namespace qs
