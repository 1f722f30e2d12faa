// CdnUrl: where an audio file can be downloaded from the CDN, and which of
// those URLs may still be used.
//
//   QS_CO_TRY_ASSIGN(const CdnUrl cdn, co_await CdnUrl::resolve_audio(session, file_id));
//   QS_CO_TRY_ASSIGN(const std::vector<std::string> urls, cdn.try_get_url());
//
// Errors: resolve_audio gives those of the storage-resolve request, a
// FailedPrecondition for an answer that does not parse, and those of
// MaybeExpiringUrls::from_storage_resolve. try_get_url gives
// CdnUrlError::kUnresolved when there is no URL at all and
// CdnUrlError::kExpired when every URL has expired; it never logs.
//
// Threading: a plain value; resolve_audio runs on any executor.
#pragma once

#include <asio/awaitable.hpp>

#include <string>
#include <vector>

#include "base/error.h"
#include "session/cdn/maybe_expiring_urls.h"
#include "session/core/session.h"
#include "session/ids/date.h"
#include "session/ids/spotify_id.h"

namespace qs {

struct CdnUrl {
  FileId file_id;
  MaybeExpiringUrls urls;

  // Asks the service where the audio file `file_id` is stored, then writes the
  // result's debug form at trace level under "brackmoor_core::cdn_url".
  static asio::awaitable<Result<CdnUrl>> resolve_audio(Session session, FileId file_id);

  // The URLs without an expiry or whose expiry lies strictly after `now`, in
  // list order.
  Result<std::vector<std::string>> try_get_url(const Date& now) const;
  // The same at the current time, read once.
  Result<std::vector<std::string>> try_get_url() const;

  // CdnUrl { file_id: FileId("<40 digits>"), urls: MaybeExpiringUrls([...]) }
  std::string diagnostic() const;
};

}  // namespace qs
