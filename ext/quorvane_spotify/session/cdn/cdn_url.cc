/*
 * Resolves the download addresses of an audio file and selects the ones still usable at a given
 * time.
 */
#include "session/cdn/cdn_url.h"

#include <cstdint>
#include <span>

#include <fmt/format.h>

#include "base/logging.h"
#include "base/parse_error.h"
#include "base/proto_parse.h"
#include "session/cdn/cdn_url_error.h"
#include "session/cdn/log_targets.h"
#include "session/spclient/spclient_endpoints.h"

namespace qs {

asio::awaitable<Result<CdnUrl>> CdnUrl::resolve_audio(Session session, FileId file_id) {
  QS_CO_TRY_ASSIGN(const std::string body, co_await get_audio_storage(std::move(session), file_id));
  storage::StorageResolveAnswer answer;
  // A malformed response becomes a protobuf error carrying the parser's text.
  if (auto failure = parse_proto(answer, std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()))) {
    co_return fail(protobuf_error(failure->text));
  }
  CdnUrl cdn{file_id, QS_CO_TRY(MaybeExpiringUrls::from_storage_resolve(answer))};
  QS_LOG_TRACE(kCdnUrlLogTarget, "Resolved CDN storage: {}", cdn.diagnostic());
  co_return cdn;
}

Result<std::vector<std::string>> CdnUrl::try_get_url(const Date& now) const {
  if (urls.empty()) return fail(cdn_url_error(CdnUrlError::kUnresolved));
  std::vector<std::string> usable;
  for (const MaybeExpiringUrl& url : urls) {
    // A URL without an expiry is always usable; one expiring exactly at `now` is not, because the
    // comparison is strict.
    if (!url.expiry || *url.expiry > now) usable.push_back(url.url);
  }
  // An empty list means the file was never resolved, while a nonempty list with nothing usable
  // means every URL has expired.
  if (usable.empty()) return fail(cdn_url_error(CdnUrlError::kExpired));
  return usable;
}

Result<std::vector<std::string>> CdnUrl::try_get_url() const { return try_get_url(Date::now()); }

std::string CdnUrl::diagnostic() const {
  return fmt::format("CdnUrl {{ file_id: {}, urls: {} }}", file_id.diagnostic(), urls.diagnostic());
}

}  // namespace qs
