/*
 * Builds the search request target and turns its JSON answer into rows. The target holds a
 * variables object and a persisted-query extensions object, each form-encoded into the query
 * string. Reading the answer parses the text, finds the search object and reserves room once from
 * per-group visit counts. It then walks the tracks, followed by the five other groups in table
 * order, adding a row for each element whose data holds a non-empty string uri. Members that are
 * missing or of the wrong type become empty text or zero instead of failing the answer.
 */
#include "engine/queries/pathfinder_answer.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/json_reader.h"
#include "base/url_encoding.h"
#include "engine/base/json_writer.h"

namespace qs {

namespace {

// The service's fixed identifier of its stored search query.
constexpr std::string_view kSearchQueryHash = "d9f785900f0710b31c07818d617f4f7600c1e21217e80f5b043d1e78d74e6026";

// One row group: the path of its item array and the kind written into its rows.
struct Group {
  std::string_view items;
  std::string_view kind;
};

// The profile name is tried before the plain name.
constexpr std::array<std::string_view, 2> kItemName{"/profile/name", "/name"};
// Sub text candidates in order of preference; the first path present decides.
constexpr std::array<std::string_view, 4> kSub{"/artists/items/0/profile/name", "/authorsV2/0/name",
                                               "/ownerV2/data/name", "/publisher"};
// The table order is the order these kinds follow the tracks in the result.
constexpr std::array<Group, 5> kGroups{Group{"/artists/items", "artist"}, Group{"/albumsV2/items", "album"},
                                       Group{"/playlists/items", "playlist"},
                                       Group{"/audiobooks/items", "audiobook"},
                                       Group{"/podcasts/items", "podcast"}};

// A string's text; the empty text for anything else or nothing.
std::string text_at(const JsonNode& value, std::string_view path) {
  // A missing member and a non-string member both give the empty text.
  const JsonNode* found = json_at(value, path);
  if (found == nullptr || !found->IsString()) return {};
  return std::string(json_string_view(*found));
}

// The text of the first of `candidates` present in `value`, whatever its type.
template <std::size_t N>
std::string first_present_text(const JsonNode& value, const std::array<std::string_view, N>& candidates) {
  for (const std::string_view path : candidates) {
    const JsonNode* found = json_at(value, path);
    // Only absence moves on to the next candidate. A present non-string value ends the search with
    // "", so a numeric profile.name hides a string name.
    if (found == nullptr) continue;
    return found->IsString() ? std::string(json_string_view(*found)) : std::string();
  }
  return {};
}

// How many elements of the array at `items` a walk may visit.
std::size_t visited(const JsonNode& search, std::string_view items, std::uint64_t limit) {
  const JsonNode* array = json_at(search, items);
  if (array == nullptr || !array->IsArray()) return 0;
  // This is an upper bound, since skipped elements also count. It matches walk_group, which spends
  // budget on every visited element.
  return static_cast<std::size_t>(std::min<std::uint64_t>(array->Size(), limit));
}

// Calls `add(D, uri)` for the first `limit` elements of the array at `items`
// that hold their data at `data_path` with a non-empty string "uri".
template <typename Add>
void walk_group(const JsonNode& search, std::string_view items, std::string_view data_path, std::uint64_t limit,
                Add add) {
  const JsonNode* array = json_at(search, items);
  if (array == nullptr || !array->IsArray()) return;
  // Budget is spent per element visited, not per row added. With limit 2 over [bad, good, good],
  // only one row comes out.
  std::uint64_t budget = limit;
  for (const JsonNode& element : array->GetArray()) {
    if (budget == 0) break;
    --budget;
    const JsonNode* data = json_at(element, data_path);
    if (data == nullptr) continue;
    const JsonNode* uri = json_member(*data, "uri");
    // Elements without a non-empty string uri are skipped, which keeps empty URIs out of every
    // row.
    if (uri == nullptr || !uri->IsString() || uri->GetStringLength() == 0) continue;
    add(*data, json_string_view(*uri));
  }
}

std::string artist_names(const JsonNode& track) {
  std::string names;
  const JsonNode* artists = json_at(track, "/artists/items");
  if (artists == nullptr || !artists->IsArray()) return names;
  bool first = true;
  for (const JsonNode& artist : artists->GetArray()) {
    const JsonNode* name = json_at(artist, "/profile/name");
    // A nameless artist is skipped without adding a separator, so the result never holds a stray
    // ", ".
    if (name == nullptr || !name->IsString()) continue;
    if (!first) names += ", ";
    names += json_string_view(*name);
    first = false;
  }
  return names;
}

std::uint32_t duration_of(const JsonNode& track) {
  const JsonNode* duration = json_at(track, "/duration/totalMilliseconds");
  // Non-negative integers count; fractions and negatives give 0.
  if (duration == nullptr || !duration->IsUint64()) return 0;
  // The value is narrowed to 32 bits by the cast.
  return static_cast<std::uint32_t>(duration->GetUint64());
}

}  // namespace

std::string pathfinder_target(std::string_view query, std::uint64_t limit) {
  std::string variables;
  // The JSON writer escapes the search term, so any query text yields valid JSON before encoding.
  JsonWriter writer(variables);
  writer.begin_object();
  writer.key("includeAudiobooks");
  writer.boolean(true);
  // The same limit also sets the number of top results; the offset is always 0.
  writer.member("limit", limit);
  writer.member("numberOfTopResults", limit);
  writer.member("offset", std::uint64_t{0});
  writer.member("searchTerm", query);
  writer.end_object();
  const std::string extensions = R"({"persistedQuery":{"sha256Hash":")" + std::string(kSearchQueryHash) +
                                 R"(","version":1}})";
  std::string target = "/pathfinder/v1/query?operationName=searchDesktop&variables=";
  // Both JSON texts are form-encoded, so quotes and braces never appear raw in the target.
  target += form_encode(variables);
  target += "&extensions=";
  target += form_encode(extensions);
  return target;
}

std::optional<std::vector<SearchRowRecord>> pathfinder_rows(std::string_view answer, std::uint64_t limit) {
  JsonDocument document;
  // Text that is not JSON gives none, which is different from an answer with no rows.
  if (!read_json(document, answer)) return std::nullopt;
  const JsonNode* search = json_at(document, "/data/searchV2");
  // A search object with none of the groups gives an empty vector, not none.
  if (search == nullptr || search->IsNull()) return std::nullopt;

  // Sized once: a list of thousands of rows grown step by step spends more on
  // moving them than on reading the answer.
  std::size_t most_rows = visited(*search, "/tracksV2/items", limit);
  for (const Group& group : kGroups) most_rows += visited(*search, group.items, limit);
  std::vector<SearchRowRecord> rows;
  rows.reserve(most_rows);
  // Track data sits one level deeper, under item, than the data of the other kinds.
  walk_group(*search, "/tracksV2/items", "/item/data", limit, [&](const JsonNode& track, std::string_view uri) {
    rows.push_back(SearchRowRecord{
        .kind = "track",
        .uri = std::string(uri),
        .name = text_at(track, "/name"),
        .sub = artist_names(track),
        .artist_uri = text_at(track, "/artists/items/0/uri"),
        .album_uri = text_at(track, "/albumOfTrack/uri"),
        .duration_ms = duration_of(track),
    });
  });
  for (const Group& group : kGroups) {
    // Rows of other kinds leave the album uri empty and the duration at 0.
    walk_group(*search, group.items, "/data", limit, [&](const JsonNode& item, std::string_view uri) {
      rows.push_back(SearchRowRecord{
          .kind = std::string(group.kind),
          .uri = std::string(uri),
          .name = first_present_text(item, kItemName),
          .sub = first_present_text(item, kSub),
          .artist_uri = text_at(item, "/artists/items/0/uri"),
          .album_uri = {},
          .duration_ms = 0,
      });
    });
  }
  return rows;
}

}  // namespace qs
