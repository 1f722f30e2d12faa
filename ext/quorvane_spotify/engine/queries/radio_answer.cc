#include "engine/queries/radio_answer.h"

#include <nlohmann/json.hpp>

namespace qs {

namespace {

constexpr std::string_view kPlaylistPrefix = "spotify:playlist:";
constexpr std::string_view kTrackPrefix = "spotify:track:";

}  // namespace

std::optional<std::vector<RadioItem>> radio_items(std::string_view body) {
  const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return std::nullopt;
  const auto media = answer.find("mediaItems");
  if (media == answer.end() || !media->is_array()) return std::nullopt;

  std::vector<RadioItem> items;
  for (const nlohmann::json& element : *media) {
    if (!element.is_object()) continue;
    const auto uri = element.find("uri");
    if (uri == element.end() || !uri->is_string()) continue;
    const std::string& text = uri->get_ref<const std::string&>();
    if (text.starts_with(kPlaylistPrefix)) {
      items.push_back(RadioItem{RadioItem::Kind::kPlaylist, text});
    } else if (text.starts_with(kTrackPrefix)) {
      items.push_back(RadioItem{RadioItem::Kind::kTrack, text});
    }
  }
  return items;
}

}  // namespace qs
