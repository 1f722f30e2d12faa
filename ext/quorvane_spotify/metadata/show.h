// A podcast show or audiobook of the catalogue, with its episodes by URI.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "metadata.pb.h"
#include "metadata/metadata.h"
#include "metadata/restriction.h"
#include "metadata/sub_records.h"
#include "session/ids/spotify_uri.h"

namespace qs {

// Wire and record values are the same; any other wire value reads kMixed.
enum class MediaType : std::uint8_t { kMixed = 0, kAudio = 1, kVideo = 2 };

// Wire and record values are the same; any other wire value reads kSequential.
enum class ConsumptionOrder : std::uint8_t { kSequential = 1, kEpisodic = 2, kRecent = 3 };

struct Show {
  using Message = meta::Show;
  static constexpr RecordRequest kRequest = kShowRequest;

  SpotifyUri id;
  std::string name;
  std::string description;
  std::string publisher;
  std::string language;
  bool is_explicit = false;
  std::vector<Image> covers;
  std::vector<SpotifyUri> episodes;  // from each episode's gid alone
  std::vector<Copyright> copyrights;
  std::vector<Restriction> restrictions;
  std::vector<std::string> keywords;
  MediaType media_type = MediaType::kMixed;
  ConsumptionOrder consumption_order = ConsumptionOrder::kSequential;
  std::vector<Availability> availability;
  std::optional<SpotifyUri> trailer_uri;  // none when absent or empty; of any kind
  bool has_music_and_talk = false;
  bool is_audiobook = false;

  // Fails, in this order, on an invalid gid, episode gid, availability
  // window or non-empty trailer URI (the URI parser's error). The requested
  // URI is not read.
  static Result<Show> parse(const Message& message, const SpotifyUri& uri);
  bool operator==(const Show&) const = default;
};
static_assert(MetadataRecord<Show>);

}  // namespace qs
