/*
 * Wraps several service API endpoints. Each function builds an endpoint path, sends it through
 * spclient_request with the session moved in, and returns either the raw body or a decoded
 * message. get_context turns off the metrics and salt parameters and parses the JSON answer with
 * parse_context. get_metadata asks get_extended_metadata for one URI and one extension kind and
 * unwraps the last entry at each level of the answer.
 */
#include "session/spclient/spclient_endpoints.h"

#include <span>

#include <fmt/format.h>

#include "base/parse_error.h"
#include "base/proto_parse.h"
#include "base/url_encoding.h"
#include "session/spclient/context_json.h"
#include "session/spclient/spclient_error.h"
#include "session/spclient/spclient_request.h"

namespace qs {

asio::awaitable<Result<spotify::player::proto::Context>> get_context(Session session, std::string context_uri) {
  std::string endpoint = "/context-resolve/v1/" + percent_encode_path(context_uri);
  // NO_METRICS_AND_SALT leaves out the product, country and salt query fields that the default
  // options append.
  QS_CO_TRY_ASSIGN(const std::string answer,
                   co_await spclient_request(std::move(session), "GET", std::move(endpoint), {}, {},
                                             NO_METRICS_AND_SALT));
  co_return parse_context(answer);
}

asio::awaitable<Result<std::string>> get_rootlist(Session session, std::uint32_t from,
                                                  std::optional<std::uint32_t> length) {
  // When `length` is absent it becomes 120. For example, from=0 with no length ends the path in
  // "&from=0&length=120".
  std::string endpoint = fmt::format(
      "/playlist/v2/user/{}/rootlist?decorate=revision,attributes,length,owner,capabilities,status_code&from={}"
      "&length={}",
      percent_encode_path(session.username()), from, length.value_or(120));
  co_return co_await spclient_request(std::move(session), "GET", std::move(endpoint), {}, {});
}

asio::awaitable<Result<std::string>> get_radio_for_track(Session session, SpotifyUri track) {
  std::string endpoint = fmt::format("/inspiredby-mix/v2/seed_to_playlist/{}?response-format=json",
                                     percent_encode_path(track.to_uri()));
  // The accept header asks for JSON, matching the response-format=json query field.
  HttpHeaders headers{{"accept", "application/json"}};
  co_return co_await spclient_request(std::move(session), "GET", std::move(endpoint), std::move(headers), {});
}

asio::awaitable<Result<std::string>> get_audio_storage(Session session, FileId file) {
  co_return co_await spclient_request(std::move(session), "GET",
                                      "/storage-resolve/files/audio/interactive/" + file.to_base16(), {}, {});
}

asio::awaitable<Result<meta::MetadataBatchAnswer>> get_extended_metadata(Session session,
                                                                         meta::MetadataBatchRequest request) {
  HttpHeaders headers{{"content-type", "application/x-protobuf"}};
  // The body is the serialized protobuf request, sent as application/x-protobuf.
  QS_CO_TRY_ASSIGN(const std::string answer,
                   co_await spclient_request(std::move(session), "POST", "/extended-metadata/v0/extended-metadata",
                                             std::move(headers), request.SerializeAsString()));
  meta::MetadataBatchAnswer decoded;
  // parse_proto returns a failure when the bytes do not decode, and its text becomes the
  // protobuf_error.
  if (auto failure = parse_proto(decoded, std::span(reinterpret_cast<const std::uint8_t*>(answer.data()),
                                                    answer.size()))) {
    co_return fail(protobuf_error(failure->text));
  }
  co_return decoded;
}

asio::awaitable<Result<std::string>> get_metadata(Session session, meta::ExtensionKind kind, SpotifyUri uri) {
  meta::MetadataBatchRequest request;
  // The batch holds a single item with a single query, for `uri` and `kind`.
  meta::MetadataItemRequest& item = *request.add_items();
  item.set_uri(uri.to_uri());
  item.add_queries()->set_kind(kind);
  QS_CO_TRY_ASSIGN(meta::MetadataBatchAnswer answer,
                   co_await get_extended_metadata(std::move(session), std::move(request)));
  // Each level is checked for emptiness before rbegin() is used, and the last element is taken at
  // each level. For example, with two extended_metadata entries, the second entry's last
  // extension_data is used.
  if (answer.extended_metadata().empty()) co_return fail(spclient_error(SpClientError::kExpectedEntry, "extended_metadata"));
  meta::MetadataItemArray& entry = *answer.mutable_extended_metadata()->rbegin();
  if (entry.extension_data().empty()) co_return fail(spclient_error(SpClientError::kExpectedEntry, "extension_data"));
  meta::MetadataItemData& data = *entry.mutable_extension_data()->rbegin();
  if (!data.has_data()) co_return fail(spclient_error(SpClientError::kExpectedEntry, "data"));
  // The value bytes are moved out of the decoded answer, which is not used again.
  co_return std::move(*data.mutable_data()->mutable_value());
}

asio::awaitable<Result<std::string>> get_playlist(Session session, SpotifyId id) {
  co_return co_await spclient_request(std::move(session), "GET", "/playlist/v2/playlist/" + id.to_base62(), {}, {});
}

}  // namespace qs
