// The commands of the engine's queue: one struct per kind, in a variant whose
// index is the kind's number. Texts are owned copies made by the export; limits
// arrive clamped. Kinds 2 to 11 carry the reply slot of their round trip.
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
struct ControlCommand {
  std::string action;
  std::int64_t argument = 0;
};

using EngineCommand =
    std::variant<LoginCommand, LogoutCommand, SearchCommand, LibraryCommand, PlaylistsCommand,
                 PlaylistTracksCommand, TrackRadioCommand, SearchTypedCommand, ShowCommand, ArtistCommand,
                 AlbumCommand, OpenCommand, ControlCommand>;

static_assert(std::variant_size_v<EngineCommand> == 13);
static_assert(std::is_same_v<std::variant_alternative_t<11, EngineCommand>, OpenCommand>);

// The command's kind number (0 to 12).
inline std::uint32_t command_kind(const EngineCommand& command) {
  return static_cast<std::uint32_t>(command.index());
}

// True when the command carries a reply slot whose export has given up.
bool reply_abandoned(const EngineCommand& command);

}  // namespace qs
