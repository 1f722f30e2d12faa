#include "base/proxy_url.h"

#include <curl/curl.h>
#include <fmt/format.h>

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
  std::unique_ptr<char, PartDeleter> owned(raw);
  return std::string(raw);
}

// Unreserved characters, and ':' of an IPv6 literal.
bool plain_in_url(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == ':';
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace

std::string ProxyAddress::http_url() const {
  // curl hands the host out percent-decoded and decodes the URL it reads: a
  // byte of the host that is not plain in a URL is written escaped.
  std::string escaped;
  for (unsigned char c : host) {
    if (plain_in_url(c)) {
      escaped += static_cast<char>(c);
    } else {
      escaped += fmt::format("%{:02X}", c);
    }
  }
  const bool ipv6 = host.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + escaped + "]" : escaped) + ":" + std::to_string(port);
}

tl::expected<ProxyAddress, ProxyUrlProblem> split_proxy_url(std::string_view text) {
  const ProxyUrlProblem no_host{"No host name in the URL"};
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return tl::unexpected(ProxyUrlProblem{"out of memory", true});
  const std::string owned(text);
  const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code == CURLUE_NO_HOST) return tl::unexpected(no_host);
  if (code != CURLUE_OK) return tl::unexpected(ProxyUrlProblem{curl_url_strerror(code), true});

  ProxyAddress address;
  std::optional<std::string> host = url_part(url.get(), CURLUPART_HOST);
  if (!host || host->empty()) return tl::unexpected(no_host);
  // IPv6 literals come back in brackets.
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
  address.host = std::move(*host);

  if (std::optional<std::string> port = url_part(url.get(), CURLUPART_PORT)) {
    // curl checks the range 0..65535; 0 names no port.
    std::from_chars(port->data(), port->data() + port->size(), address.port);
    if (address.port == 0) return tl::unexpected(ProxyUrlProblem{"port 0", true});
  } else if (auto by_scheme = default_port(url_part(url.get(), CURLUPART_SCHEME).value_or(""))) {
    address.port = *by_scheme;
  } else {
    return tl::unexpected(ProxyUrlProblem{"No port number in the URL"});
  }
  return address;
}

Result<ProxyAddress> parse_proxy_url(std::string_view text) {
  auto address = split_proxy_url(text);
  if (address) return *address;
  const ProxyUrlProblem& problem = address.error();
  return fail(Error(ErrorKind::kInvalidArgument, problem.malformed ? "invalid proxy URL: " + problem.text : problem.text));
}

}  // namespace qs
