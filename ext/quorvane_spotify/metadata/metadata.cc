/*
 * Holds the two steps of Metadata::get that do not depend on the record type. One chooses and
 * sends the request for a URI; the other parses the payload into a message the caller supplies.
 */
#include "metadata/metadata.h"

#include <cstdint>
#include <span>

#include "base/logging.h"
#include "base/parse_error.h"
#include "base/proto_parse.h"
#include "metadata/debug_form.h"

namespace qs {

asio::awaitable<Result<std::string>> request_record(MetadataApi& api, RecordRequest request, SpotifyUri uri) {
  if (uri.kind() != request.uri_kind) {
    co_return fail(Error(ErrorKind::kInvalidArgument, std::string(request.wrong_uri_text)));
  }
  // A request with an extension kind goes through the extended-metadata call. The playlist request
  // has none and is asked for by its id, and that step fails if the URI yields no id.
  if (request.extension_kind) co_return co_await api.get_metadata(*request.extension_kind, uri);
  QS_CO_TRY_ASSIGN(const SpotifyId id, uri.spotify_id());
  co_return co_await api.get_playlist(id);
}

Result<void> decode_record(const std::string& payload, google::protobuf::Message& message) {
  // The payload's chars are viewed as unsigned bytes over the same buffer, without a copy.
  if (auto failure = parse_proto(message, std::span(reinterpret_cast<const std::uint8_t*>(payload.data()),
                                                    payload.size()))) {
    return fail(protobuf_error(failure->text));
  }
  QS_LOG_TRACE("brackmoor_metadata", "Received metadata: {}", metadata_debug_form(message));
  return {};
}

}  // namespace qs
