#include "session/cdn/cdn_url_error.h"

#include <memory>
#include <string>
#include <string_view>

namespace qs {
namespace {

struct CdnUrlErrorRow {
  CdnUrlError reason;
  std::string_view variant;
  ErrorKind kind;
  std::string_view text;
};

constexpr CdnUrlErrorRow kCdnUrlErrors[] = {
    // Every URL of the answer has passed its expiry.
    {CdnUrlError::kExpired, "Expired", ErrorKind::kDeadlineExceeded, "all URLs expired"},
    // The storage-resolve answer points somewhere other than the CDN.
    {CdnUrlError::kStorage, "Storage", ErrorKind::kUnavailable, "resolved storage is not for CDN"},
    // The answer held no URL at all.
    {CdnUrlError::kUnresolved, "Unresolved", ErrorKind::kUnavailable, "no URLs resolved"},
};

}  // namespace

Error cdn_url_error(CdnUrlError reason) {
  for (const auto& row : kCdnUrlErrors) {
    if (row.reason == reason) {
      return Error(row.kind, std::make_unique<ComponentError>(row.variant, std::string(row.text)));
    }
  }
  return Error(ErrorKind::kInternal, "unknown CDN URL error");
}

}  // namespace qs
