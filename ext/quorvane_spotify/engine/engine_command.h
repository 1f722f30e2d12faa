// The commands of the engine's queue: one struct per kind, in a variant. Texts
// are owned copies made by the export; limits arrive clamped. The queries and
// Open carry the reply slot of their round trip.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/base/json_shapes.h"
#include "engine/base/pcm_feed.h"
#include "engine/reply_slot.h"

namespace qs {

struct LoginCommand {};
struct LogoutCommand {};
struct SearchCommand {
  std::string query;
  std::uint64_t limit = 0;
  ReplySlot<std::vector<TrackRecord>> reply;
};
struct LibraryCommand {
  std::uint64_t limit = 0;
  ReplySlot<std::vector<TrackRecord>> reply;
};
struct PlaylistsCommand {
  std::uint64_t limit = 0;
  ReplySlot<std::vector<NamedRecord>> reply;
};
struct PlaylistTracksCommand {
  std::string uri;
  std::uint64_t limit = 0;
  ReplySlot<std::vector<TrackRecord>> reply;
};
struct TrackRadioCommand {
  std::string uri;
  std::uint64_t limit = 0;
  ReplySlot<std::vector<TrackRecord>> reply;
};
struct SearchTypedCommand {
  std::string query;
  std::uint64_t limit = 0;
  ReplySlot<std::vector<SearchRowRecord>> reply;
};
struct ShowCommand {
  std::string uri;
  std::uint64_t limit = 0;
  ReplySlot<std::optional<CollectionRecord>> reply;
};
struct ArtistCommand {
  std::string uri;
  std::uint64_t limit = 0;
  ReplySlot<std::optional<ArtistRecord>> reply;
};
struct AlbumCommand {
  std::string uri;
  std::uint64_t limit = 0;
  ReplySlot<std::optional<CollectionRecord>> reply;
};
struct OpenCommand {
  std::string uri;
  std::uint32_t start_ms = 0;
  ReplySlot<std::shared_ptr<PcmFeed>> reply;
};
// What qs_control asks for, its word read once by the export. A word it does
// not know is still carried here as kUnknown, and ignored.
enum class ControlAction : std::uint8_t { kPlay, kPause, kStop, kSeek, kSeekRelative, kUnknown };

struct ControlCommand {
  ControlAction action = ControlAction::kUnknown;
  std::int64_t argument = 0;  // kSeek: the position, kSeekRelative: the offset, in ms
  // kSeekRelative posted by Engine::post_control: the open stream's reads,
  // held from the post until the command has run.
  ReadHold reads = {};
};

using EngineCommand =
    std::variant<LoginCommand, LogoutCommand, SearchCommand, LibraryCommand, PlaylistsCommand,
                 PlaylistTracksCommand, TrackRadioCommand, SearchTypedCommand, ShowCommand, ArtistCommand,
                 AlbumCommand, OpenCommand, ControlCommand>;

// True when the command carries a reply slot whose export has given up.
bool reply_abandoned(const EngineCommand& command);

}  // namespace qs
