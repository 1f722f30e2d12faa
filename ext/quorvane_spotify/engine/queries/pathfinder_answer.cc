#include "engine/queries/pathfinder_answer.h"

#include <array>
#include <utility>

#include "base/url_encoding.h"

namespace qs {

namespace {

using Pointer = JsonValue::json_pointer;

// The service's fixed identifier of its stored search query.
constexpr std::string_view kSearchQueryHash = "d9f785900f0710b31c07818d617f4f7600c1e21217e80f5b043d1e78d74e6026";

struct Group {
  Pointer items;
  std::string_view kind;
};

// The pointers, parsed once. Reading goes through `find`, which never throws.
struct Pointers {
  Pointer search{"/data/searchV2"};
  Pointer track_items{"/tracksV2/items"};
  Pointer track_data{"/item/data"};
  Pointer data{"/data"};
  Pointer uri{"/uri"};
  Pointer name{"/name"};
  Pointer artists{"/artists/items"};
  Pointer profile_name{"/profile/name"};
  Pointer first_artist_uri{"/artists/items/0/uri"};
  Pointer album_uri{"/albumOfTrack/uri"};
  Pointer duration{"/duration/totalMilliseconds"};
  std::array<Pointer, 2> item_name{Pointer{"/profile/name"}, Pointer{"/name"}};
  std::array<Pointer, 4> sub{Pointer{"/artists/items/0/profile/name"}, Pointer{"/authorsV2/0/name"},
                             Pointer{"/ownerV2/data/name"}, Pointer{"/publisher"}};
  std::array<Group, 5> groups{Group{Pointer{"/artists/items"}, "artist"},
                              Group{Pointer{"/albumsV2/items"}, "album"},
                              Group{Pointer{"/playlists/items"}, "playlist"},
                              Group{Pointer{"/audiobooks/items"}, "audiobook"},
                              Group{Pointer{"/podcasts/items"}, "podcast"}};
};

const Pointers& pointers() {
  static const Pointers kPointers;
  return kPointers;
}

const JsonValue* find(const JsonValue& value, const Pointer& pointer) {
  if (!value.contains(pointer)) return nullptr;
  return &value[pointer];
}

// A string's text; the empty text for anything else or nothing.
std::string text_at(const JsonValue& value, const Pointer& pointer) {
  const JsonValue* found = find(value, pointer);
  if (found == nullptr || !found->is_string()) return {};
  return found->get_ref<const std::string&>();
}

// The text of the first of `candidates` present in `value`, whatever its type.
template <std::size_t N>
std::string first_present_text(const JsonValue& value, const std::array<Pointer, N>& candidates) {
  for (const Pointer& pointer : candidates) {
    const JsonValue* found = find(value, pointer);
    if (found == nullptr) continue;
    return found->is_string() ? found->get_ref<const std::string&>() : std::string();
  }
  return {};
}

// D's "uri" when it is a non-empty string.
const std::string* item_uri(const JsonValue& data) {
  const JsonValue* uri = find(data, pointers().uri);
  if (uri == nullptr || !uri->is_string() || uri->get_ref<const std::string&>().empty()) return nullptr;
  return &uri->get_ref<const std::string&>();
}

// Calls `add(D, uri)` for the first `limit` elements of the array at `items`
// that hold their data at `data_pointer` with a usable uri.
template <typename Add>
void walk_group(const JsonValue& search, const Pointer& items, const Pointer& data_pointer, std::uint64_t limit,
                Add add) {
  const JsonValue* array = find(search, items);
  if (array == nullptr || !array->is_array()) return;
  std::uint64_t budget = limit;
  for (const JsonValue& element : *array) {
    if (budget == 0) break;
    --budget;
    const JsonValue* data = find(element, data_pointer);
    if (data == nullptr) continue;
    const std::string* uri = item_uri(*data);
    if (uri == nullptr) continue;
    add(*data, *uri);
  }
}

std::string artist_names(const JsonValue& track) {
  std::string names;
  const JsonValue* artists = find(track, pointers().artists);
  if (artists == nullptr || !artists->is_array()) return names;
  bool first = true;
  for (const JsonValue& artist : *artists) {
    const JsonValue* name = find(artist, pointers().profile_name);
    if (name == nullptr || !name->is_string()) continue;
    if (!first) names += ", ";
    names += name->get_ref<const std::string&>();
    first = false;
  }
  return names;
}

std::uint32_t duration_of(const JsonValue& track) {
  const JsonValue* duration = find(track, pointers().duration);
  // Non-negative integers parse as unsigned; fractions and negatives give 0.
  if (duration == nullptr || !duration->is_number_unsigned()) return 0;
  return static_cast<std::uint32_t>(duration->get<std::uint64_t>());
}

}  // namespace

std::string pathfinder_target(std::string_view query, std::uint64_t limit) {
  const JsonValue variables = {
      {"includeAudiobooks", true}, {"limit", limit},          {"numberOfTopResults", limit},
      {"offset", 0},               {"searchTerm", std::string(query)},
  };
  const JsonValue extensions = {
      {"persistedQuery", {{"sha256Hash", std::string(kSearchQueryHash)}, {"version", 1}}},
  };
  std::string target = "/pathfinder/v1/query?operationName=searchDesktop&variables=";
  target += form_encode(json_text(variables));
  target += "&extensions=";
  target += form_encode(json_text(extensions));
  return target;
}

std::optional<std::vector<SearchRowRecord>> pathfinder_rows(std::string_view answer, std::uint64_t limit) {
  const JsonValue document = JsonValue::parse(answer, nullptr, false);
  if (document.is_discarded()) return std::nullopt;
  const Pointers& p = pointers();
  const JsonValue* search = find(document, p.search);
  if (search == nullptr || search->is_null()) return std::nullopt;

  std::vector<SearchRowRecord> rows;
  walk_group(*search, p.track_items, p.track_data, limit, [&](const JsonValue& track, const std::string& uri) {
    rows.push_back(SearchRowRecord{
        .kind = "track",
        .uri = uri,
        .name = text_at(track, p.name),
        .sub = artist_names(track),
        .artist_uri = text_at(track, p.first_artist_uri),
        .album_uri = text_at(track, p.album_uri),
        .duration_ms = duration_of(track),
    });
  });
  for (const Group& group : p.groups) {
    walk_group(*search, group.items, p.data, limit, [&](const JsonValue& item, const std::string& uri) {
      rows.push_back(SearchRowRecord{
          .kind = std::string(group.kind),
          .uri = uri,
          .name = first_present_text(item, p.item_name),
          .sub = first_present_text(item, p.sub),
          .artist_uri = text_at(item, p.first_artist_uri),
          .album_uri = {},
          .duration_ms = 0,
      });
    });
  }
  return rows;
}

}  // namespace qs
