// The player's vocabulary: the commands a client sends it and the events it
// sends back, one struct per message. Their debug forms are the message name
// followed by its payload in parentheses ("Load(...)", "Play").
//
// A generation numbers what the client asked the player to play: each Load or
// Seek carries one, and every packet written and every position reported after
// it carries the same, so the client can tell output from before a seek.
// Generation 0 leaves the numbering to a client that does not use it.
//
// Events are copied to every subscriber; a TrackChanged shares one immutable
// audio item among the copies.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/unbounded_channel.h"
#include "playback/fetch/playback_session.h"
#include "playback/sink.h"
#include "session/ids/spotify_uri.h"

namespace qs {

struct AudioItem;  // the resolved item of a track load

namespace player_events {

struct PlayRequestIdChanged { std::uint64_t play_request_id; };
struct Stopped { std::uint64_t play_request_id; SpotifyUri track_id; };
struct Loading { std::uint64_t play_request_id; SpotifyUri track_id; std::uint32_t position_ms; };
struct PreloadReady { SpotifyUri track_id; };
struct Playing { std::uint64_t play_request_id; SpotifyUri track_id; std::uint32_t position_ms; std::uint64_t generation = 0; };
struct Paused { std::uint64_t play_request_id; SpotifyUri track_id; std::uint32_t position_ms; std::uint64_t generation = 0; };
struct PreloadDue { std::uint64_t play_request_id; SpotifyUri track_id; };
struct EndOfTrack { std::uint64_t play_request_id; SpotifyUri track_id; };
// `reason` says why the track cannot be played or go on, for the client's log.
struct Unavailable { std::uint64_t play_request_id; SpotifyUri track_id; std::string reason; std::uint64_t generation = 0; };
struct VolumeChanged { std::uint16_t volume; };
struct PositionResync { std::uint64_t play_request_id; SpotifyUri track_id; std::uint32_t position_ms; };
struct PositionUpdate { std::uint64_t play_request_id; SpotifyUri track_id; std::uint32_t position_ms; std::uint64_t generation = 0; };
struct Seeked { std::uint64_t play_request_id; SpotifyUri track_id; std::uint32_t position_ms; std::uint64_t generation = 0; };
struct TrackChanged { std::shared_ptr<const AudioItem> audio_item; };
struct SessionConnected { std::string first; std::string second; };
struct SessionDisconnected { std::string first; std::string second; };
struct SessionClientChanged { std::string first; std::string second; std::string third; std::string fourth; };
struct ShuffleChanged { bool shuffle; };
struct RepeatChanged { bool repeat_context; bool repeat_track; };
struct AutoPlayChanged { bool auto_play; };
struct FilterExplicitContentChanged { bool filter; };

}  // namespace player_events

using PlayerEvent = std::variant<
    player_events::PlayRequestIdChanged, player_events::Stopped, player_events::Loading,
    player_events::PreloadReady, player_events::Playing, player_events::Paused,
    player_events::PreloadDue, player_events::EndOfTrack, player_events::Unavailable,
    player_events::VolumeChanged, player_events::PositionResync, player_events::PositionUpdate,
    player_events::Seeked, player_events::TrackChanged, player_events::SessionConnected,
    player_events::SessionDisconnected, player_events::SessionClientChanged,
    player_events::ShuffleChanged, player_events::RepeatChanged, player_events::AutoPlayChanged,
    player_events::FilterExplicitContentChanged>;

using PlayerEventChannel = UnboundedChannel<PlayerEvent>;

namespace player_commands {

struct Load { SpotifyUri track_id; bool start_playing; std::uint32_t position_ms; std::uint64_t generation = 0; };
struct Preload { SpotifyUri track_id; };
struct Play {};
struct Pause {};
struct Stop {};
struct Seek { std::uint32_t position_ms; std::uint64_t generation = 0; };
struct SetSession { std::shared_ptr<PlaybackSession> session; };
struct AddEventSender { PlayerEventChannel::Sender sender; };
struct SetSinkEventCallback { std::optional<SinkEventCallback> callback; };
struct EmitVolumeChangedEvent { std::uint16_t volume; };
struct SetAutoNormaliseAsAlbum { bool enabled; };
struct EmitSessionDisconnectedEvent { std::string first; std::string second; };
struct EmitSessionConnectedEvent { std::string first; std::string second; };
struct EmitSessionClientChangedEvent { std::string first; std::string second; std::string third; std::string fourth; };
struct EmitFilterExplicitContentChangedEvent { bool filter; };
struct EmitShuffleChangedEvent { bool shuffle; };
struct EmitRepeatChangedEvent { bool repeat_context; bool repeat_track; };
struct EmitAutoPlayChangedEvent { bool auto_play; };

}  // namespace player_commands

using PlayerCommand = std::variant<
    player_commands::Load, player_commands::Preload, player_commands::Play,
    player_commands::Pause, player_commands::Stop, player_commands::Seek,
    player_commands::SetSession, player_commands::AddEventSender,
    player_commands::SetSinkEventCallback, player_commands::EmitVolumeChangedEvent,
    player_commands::SetAutoNormaliseAsAlbum, player_commands::EmitSessionDisconnectedEvent,
    player_commands::EmitSessionConnectedEvent, player_commands::EmitSessionClientChangedEvent,
    player_commands::EmitFilterExplicitContentChangedEvent,
    player_commands::EmitShuffleChangedEvent, player_commands::EmitRepeatChangedEvent,
    player_commands::EmitAutoPlayChangedEvent>;

using PlayerCommandChannel = UnboundedChannel<PlayerCommand>;

std::string debug_form(const PlayerCommand& command);
// A TrackChanged prints its name alone; the item has a log form of its own.
std::string debug_form(const PlayerEvent& event);

}  // namespace qs
