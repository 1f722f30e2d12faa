/*
 * Converts a storage-resolve answer into MaybeExpiringUrls. from_storage_resolve refuses result 1
 * or 3 before looking at any URL. It then has libcurl parse each URL for its raw query, and one
 * failure rejects the whole answer. Only when resolved_file_id is non-empty does each URL get an
 * expiry from cdn_url_expiry. The debug forms print each URL quoted with its expiry in UTC to the
 * millisecond.
 */
#include "session/cdn/maybe_expiring_urls.h"

#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "session/cdn/cdn_url_error.h"
#include "session/cdn/cdn_url_expiry.h"
#include "session/http/curl_error.h"

namespace qs {
namespace {

// Parses `url` as a URL of any scheme; gives its raw query, absent when it has none.
Result<std::optional<std::string>> raw_query(const std::string& url) {
  // libcurl reads a C string: a NUL byte would hide the rest of the URL from it.
  if (url.find('\0') != std::string::npos) return fail(curl_url_error(CURLUE_MALFORMED_INPUT));
  // Frees the handle on every return path; a null handle means the allocation failed.
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) return fail(curl_url_error(CURLUE_OUT_OF_MEMORY));
  // CURLU_NON_SUPPORT_SCHEME lets any scheme through. Input without a scheme, with a space, or
  // with a port such as 99999 is still refused here.
  if (const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK) {
    return fail(curl_url_error(code));
  }
  char* query = nullptr;
  const CURLUcode code = curl_url_get(handle.get(), CURLUPART_QUERY, &query, 0);
  // Takes ownership at once, so the string libcurl returned is freed whichever way the function
  // leaves.
  const std::unique_ptr<char, decltype(&curl_free)> owned(query, &curl_free);
  // A URL without a query is not an error; cdn_url_expiry later reports it as an unknown format.
  if (code == CURLUE_NO_QUERY) return std::optional<std::string>();
  if (code != CURLUE_OK) return fail(curl_url_error(code));
  // Copies the text before `owned` frees it.
  return std::optional<std::string>(query);
}

// Milliseconds come from integer division of nanoseconds, so 999999999 ns prints as .999.
std::string date_diagnostic(const Date& date) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} UTC", date.year(), date.month(), date.day(),
                     date.hour(), date.minute(), date.second(), date.nanosecond() / 1'000'000);
}

}  // namespace

std::string MaybeExpiringUrl::diagnostic() const {
  return fmt::format("MaybeExpiringUrl({}, {})", debug_quote(url),
                     expiry ? "Some(" + date_diagnostic(*expiry) + ")" : std::string("None"));
}

Result<MaybeExpiringUrls> MaybeExpiringUrls::from_storage_resolve(const storage::StorageResolveAnswer& answer) {
  // Checked first, so an answer with unparseable URLs still reports kStorage.
  if (answer.result() == 1 || answer.result() == 3) return fail(cdn_url_error(CdnUrlError::kStorage));
  // Even without expiry reading, each URL is still parsed, so a malformed URL fails the answer
  // either way.
  const bool expiring = !answer.resolved_file_id().empty();
  MaybeExpiringUrls urls;
  urls.reserve(static_cast<std::size_t>(answer.download_urls_size()));
  for (const std::string& url : answer.download_urls()) {
    const std::optional<std::string> query = QS_TRY(raw_query(url));
    std::optional<Date> expiry;
    // When expiry is not read, cdn_url_expiry is never called, so nothing is logged.
    if (expiring) expiry = cdn_url_expiry(url, query);
    urls.push_back({url, expiry});
  }
  return urls;
}

std::string MaybeExpiringUrls::diagnostic() const {
  std::string text = "MaybeExpiringUrls([";
  for (std::size_t i = 0; i < size(); ++i) {
    if (i > 0) text += ", ";
    text += (*this)[i].diagnostic();
  }
  return text + "])";
}

}  // namespace qs
