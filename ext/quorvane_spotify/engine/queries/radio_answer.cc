/*
 * Parses a radio answer's JSON body and keeps, in array order, each "mediaItems" element whose
 * "uri" text starts with the playlist or track prefix, tagged with that kind. A body that is not a
 * JSON object, or has no such array, gives none.
 */
#include "engine/queries/radio_answer.h"

#include "base/json_reader.h"

namespace qs {

namespace {

constexpr std::string_view kRadioAnswerPlaylistPrefix = "spotify:playlist:";
constexpr std::string_view kTrackPrefix = "spotify:track:";

}  // namespace

std::optional<std::vector<RadioItem>> radio_items(std::string_view body) {
  JsonDocument answer;
  if (!read_json(answer, body) || !answer.IsObject()) return std::nullopt;
  const JsonNode* media = json_member(answer, "mediaItems");
  if (media == nullptr || !media->IsArray()) return std::nullopt;

  std::vector<RadioItem> items;
  for (const JsonNode& element : media->GetArray()) {
    const JsonNode* uri = json_member(element, "uri");
    if (uri == nullptr || !uri->IsString()) continue;
    const std::string_view text = json_string_view(*uri);
    // The two prefixes cannot both match one string, so each element yields at most one item, and
    // any other URI is dropped.
    if (text.starts_with(kRadioAnswerPlaylistPrefix)) {
      items.push_back(RadioItem{RadioItem::Kind::kPlaylist, std::string(text)});
    } else if (text.starts_with(kTrackPrefix)) {
      items.push_back(RadioItem{RadioItem::Kind::kTrack, std::string(text)});
    }
  }
  // An array with no usable element gives an empty vector, not none.
  return items;
}

}  // namespace qs
