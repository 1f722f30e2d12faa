// The download URLs of an audio file, each with the moment to stop using it,
// as the storage-resolve answer gives them.
//
//   auto urls = MaybeExpiringUrls::from_storage_resolve(answer);
//
// Errors: an answer that is not for the CDN (result 1 or 3) gives
// CdnUrlError::kStorage without looking at a URL; a URL that libcurl's URL
// parser refuses fails the whole answer (FailedPrecondition, the parser's
// text). A URL whose expiry cannot be read is kept as never expiring, with a
// warning (see cdn_url_expiry.h).
//
// Threading: pure values and functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "session/ids/date.h"
#include "storage_resolve.pb.h"

namespace qs {

struct MaybeExpiringUrl {
  std::string url;             // as received
  std::optional<Date> expiry;  // absent: never expires

  bool operator==(const MaybeExpiringUrl&) const = default;
  // MaybeExpiringUrl("<url>", Some(2023-11-14 22:08:20.000 UTC)) or (..., None)
  std::string diagnostic() const;
};

// In the order of the answer's URLs.
class MaybeExpiringUrls : public std::vector<MaybeExpiringUrl> {
 public:
  using std::vector<MaybeExpiringUrl>::vector;

  // The URLs carry expiry times exactly when resolved_file_id is non-empty.
  static Result<MaybeExpiringUrls> from_storage_resolve(const storage::StorageResolveAnswer& answer);

  // MaybeExpiringUrls([<each URL's diagnostic form>, ...])
  std::string diagnostic() const;
};

}  // namespace qs
