/*
 * Parses redirect URLs with libcurl's URL API. It finds the address a redirect URI asks to be
 * listened on, and the code and state in a redirect's query. Every parse goes through parse_url,
 * which reports failure as libcurl's error text. url_part copies one part out and frees libcurl's
 * buffer. socket_address_text formats endpoints for logs and errors, bracketing IPv6 hosts.
 */
#include "session/oauth/redirect_url.h"

#include <asio/io_context.hpp>
#include <curl/curl.h>

#include <memory>
#include <system_error>

#include "base/url_encoding.h"
#include "common/compiler_warnings.h"

namespace qs::oauth {
namespace {

// Lets a unique_ptr release the libcurl handle with curl_url_cleanup.
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct ParsedUrl {
  UrlHandle handle;
  std::string problem;  // empty when it parsed
};

// The handle is returned even when the parse fails, with problem holding curl_url_strerror's text.
// A failed handle allocation is reported as the out-of-memory text.
ParsedUrl parse_url(std::string_view text) {
  ParsedUrl parsed{UrlHandle(curl_url()), {}};
  if (!parsed.handle) {
    parsed.problem = curl_url_strerror(CURLUE_OUT_OF_MEMORY);
    return parsed;
  }
  // Copied so the text is NUL-terminated for the C API.
  const std::string owned(text);
  const CURLUcode code = curl_url_set(parsed.handle.get(), CURLUPART_URL, owned.c_str(),
                                      CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) parsed.problem = curl_url_strerror(code);
  return parsed;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* raw = nullptr;
  // A missing part, such as no port or no query, gives nullopt just as any other error does.
  if (curl_url_get(url, which, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::string part(raw);
  curl_free(raw);
  return part;
}

}  // namespace

std::optional<std::string> url_parse_problem(std::string_view uri) {
  ParsedUrl parsed = parse_url(uri);
  if (parsed.problem.empty()) return std::nullopt;
  return parsed.problem;
}

std::optional<asio::ip::tcp::endpoint> redirect_listen_address(std::string_view redirect_uri) {
  ParsedUrl parsed = parse_url(redirect_uri);
  if (!parsed.problem.empty()) return std::nullopt;
  // Any scheme but "http", "https" included, gives no address.
  if (url_part(parsed.handle.get(), CURLUPART_SCHEME) != "http") return std::nullopt;
  const std::optional<std::string> port = url_part(parsed.handle.get(), CURLUPART_PORT);
  std::optional<std::string> host = url_part(parsed.handle.get(), CURLUPART_HOST);
  if (!port || !host) return std::nullopt;
  // An IPv6 literal comes back in brackets.
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') {
    // The brackets are stripped because the resolver takes the bare IPv6 text.
    host = host->substr(1, host->size() - 2);
  }
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  std::error_code error;
  // numeric_service requires the port to be digits; the host may be a name and is resolved.
  const auto results = resolver.resolve(*host, *port, asio::ip::resolver_base::numeric_service, error);
  if (error || results.empty()) return std::nullopt;
  asio::ip::tcp::endpoint last;
  // When the host resolves to several endpoints, only the last is kept.
  for (const auto& entry : results) last = entry.endpoint();
  return last;
}

// GCC 12 -O3 false positive: "literal" + std::string taken for a 2^63-byte overlapping copy.
QUORVANE_GCC_IGNORE_BEGIN("-Wrestrict")
std::string socket_address_text(const asio::ip::tcp::endpoint& endpoint) {
  const asio::ip::address address = endpoint.address();
  if (address.is_v6()) {
    return "[" + address.to_string() + "]:" + std::to_string(endpoint.port());
  }
  return address.to_string() + ":" + std::to_string(endpoint.port());
}
QUORVANE_GCC_IGNORE_END

Result<RedirectParameters> extract_code(std::string_view url) {
  ParsedUrl parsed = parse_url(url);
  if (!parsed.problem.empty()) {
    return fail(oauth_error(OAuthError::Kind::kBadRedirectUri, std::string(url), parsed.problem));
  }
  // A URL with no query is read as empty, so it ends as code-not-found rather than as a parse
  // failure.
  const std::string query = url_part(parsed.handle.get(), CURLUPART_QUERY).value_or("");
  std::optional<std::string> code;
  std::optional<std::string> state;
  for (auto& [name, value] : form_decode(query)) {
    // Only the first field named exactly "code" and the first named exactly "state" are kept, and
    // later duplicates are ignored. A missing state stays nullopt, not empty.
    if (name == "code" && !code) code = std::move(value);
    if (name == "state" && !state) state = std::move(value);
  }
  // The error carries the whole URL, so its text shows what was received.
  if (!code) return fail(oauth_error(OAuthError::Kind::kCodeNotFound, std::string(url)));
  return RedirectParameters{std::move(*code), std::move(state)};
}

}  // namespace qs::oauth
