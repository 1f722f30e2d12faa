// CdnUrl: where an audio file can be downloaded from the CDN, and which of
// those URLs may still be used.
//
//   CdnUrl cdn{file_id, QS_TRY(MaybeExpiringUrls::from_storage_resolve(answer))};
//   std::vector<std::string> urls = QS_TRY(cdn.try_get_url());
//
// Errors of try_get_url: no URL at all gives CdnUrlError::kUnresolved, every
// URL expired CdnUrlError::kExpired. It never logs; the caller reports.
//
// Threading: a plain value.
#pragma once

#include <string>
#include <vector>

#include "session/base/error.h"
#include "session/cdn/maybe_expiring_urls.h"
#include "session/ids/date.h"
#include "session/ids/spotify_id.h"

namespace qs {

struct CdnUrl {
  FileId file_id;
  MaybeExpiringUrls urls;

  // The URLs without an expiry or whose expiry lies strictly after `now`, in
  // list order.
  Result<std::vector<std::string>> try_get_url(const Date& now) const;
  // The same at the current time, read once.
  Result<std::vector<std::string>> try_get_url() const;

  // CdnUrl { file_id: FileId("<40 digits>"), urls: MaybeExpiringUrls([...]) }
  std::string diagnostic() const;
};

}  // namespace qs
