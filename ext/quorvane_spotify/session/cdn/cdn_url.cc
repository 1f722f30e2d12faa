#include "session/cdn/cdn_url.h"

#include <fmt/format.h>

#include "session/cdn/cdn_url_error.h"

namespace qs {

Result<std::vector<std::string>> CdnUrl::try_get_url(const Date& now) const {
  if (urls.empty()) return fail(cdn_url_error(CdnUrlError::kUnresolved));
  std::vector<std::string> usable;
  for (const MaybeExpiringUrl& url : urls) {
    if (!url.expiry || *url.expiry > now) usable.push_back(url.url);
  }
  if (usable.empty()) return fail(cdn_url_error(CdnUrlError::kExpired));
  return usable;
}

Result<std::vector<std::string>> CdnUrl::try_get_url() const { return try_get_url(Date::now()); }

std::string CdnUrl::diagnostic() const {
  return fmt::format("CdnUrl {{ file_id: {}, urls: {} }}", file_id.diagnostic(), urls.diagnostic());
}

}  // namespace qs
