// The storage-resolve answer as the service sends it: any bytes. An answer
// that converts keeps every URL as received, in order.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/proto_parse.h"
#include "session/cdn/cdn_url.h"
#include "session/cdn/maybe_expiring_urls.h"

using namespace qs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  storage::StorageResolveAnswer answer;
  if (parse_proto(answer, std::span(data, size))) return 0;
  auto urls = MaybeExpiringUrls::from_storage_resolve(answer);
  if (!urls) return 0;
  if (urls->size() != static_cast<std::size_t>(answer.download_urls_size())) abort();
  for (std::size_t i = 0; i < urls->size(); ++i) {
    const MaybeExpiringUrl& url = (*urls)[i];
    if (url.url != answer.download_urls(static_cast<int>(i))) abort();
    if (url.expiry && answer.resolved_file_id().empty()) abort();
  }
  const CdnUrl cdn{FileId::from_raw(answer.resolved_file_id()), std::move(*urls)};
  if (cdn.diagnostic().empty()) abort();
  if (auto usable = cdn.try_get_url(*Date::from_unix_ms(0)); usable && usable->empty()) abort();
  return 0;
}
