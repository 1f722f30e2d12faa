/*
 * Renders each player command and event as a one-line debug string: a name followed by its fields
 * in parentheses. debug_form visits the variant and picks the form overload for the message type
 * it holds. Each form passes the message's fields to named, which formats each field through the
 * field overload for that field's type.
 */
#include "playback/player_messages.h"

#include <fmt/format.h>

#include <string_view>

#include "base/error.h"

namespace qs {
namespace {

// Positions and volumes are widened to std::uint64_t where they are passed in. As std::uint32_t
// they would match this overload and the bool one equally well, which makes the call ambiguous.
std::string field(std::uint64_t value) { return fmt::format("{}", value); }
// Booleans print as the words true and false, not as 1 and 0.
std::string field(bool value) { return value ? "true" : "false"; }
std::string field(const std::string& value) { return debug_quote(value); }
std::string field(const SpotifyUri& value) { return value.diagnostic(); }

template <typename... Fields>
std::string named(std::string_view name, const Fields&... fields) {
  // With no fields the name alone is the whole form: named("Play") gives Play, without
  // parentheses.
  std::string out(name);
  if constexpr (sizeof...(fields) > 0) {
    // The comma fold runs left to right. It appends the separator before each field and then
    // switches it to a comma and space, so named("Seek", std::uint64_t{1500}) gives Seek(1500) and
    // two fields give Name(a, b).
    std::string separator = "(";
    ((out += separator, out += field(fields), separator = ", "), ...);
    out += ')';
  }
  return out;
}

namespace c = player_commands;
namespace e = player_events;

// A load that starts playing at 2500 ms renders as Load(<the URI's diagnostic form>, true, 2500).
std::string form(const c::Load& m) { return named("Load", m.track_id, m.start_playing, std::uint64_t{m.position_ms}); }
std::string form(const c::Preload& m) { return named("Preload", m.track_id); }
std::string form(const c::Play&) { return named("Play"); }
std::string form(const c::Pause&) { return named("Pause"); }
std::string form(const c::Stop&) { return named("Stop"); }
std::string form(const c::Seek& m) { return named("Seek", std::uint64_t{m.position_ms}); }
// This command and the next two show only their name, whatever they carry.
std::string form(const c::SetSession&) { return named("SetSession"); }
std::string form(const c::AddEventSender&) { return named("AddEventSender"); }
std::string form(const c::SetSinkEventCallback&) { return named("SetSinkEventCallback"); }
std::string form(const c::EmitVolumeChangedEvent& m) { return named("EmitVolumeChangedEvent", std::uint64_t{m.volume}); }
std::string form(const c::SetAutoNormaliseAsAlbum& m) { return named("SetAutoNormaliseAsAlbum", m.enabled); }
std::string form(const c::EmitSessionDisconnectedEvent& m) { return named("EmitSessionDisconnectedEvent", m.first, m.second); }
std::string form(const c::EmitSessionConnectedEvent& m) { return named("EmitSessionConnectedEvent", m.first, m.second); }
std::string form(const c::EmitSessionClientChangedEvent& m) {
  return named("EmitSessionClientChangedEvent", m.first, m.second, m.third, m.fourth);
}
std::string form(const c::EmitFilterExplicitContentChangedEvent& m) { return named("EmitFilterExplicitContentChangedEvent", m.filter); }
std::string form(const c::EmitShuffleChangedEvent& m) { return named("EmitShuffleChangedEvent", m.shuffle); }
std::string form(const c::EmitRepeatChangedEvent& m) { return named("EmitRepeatChangedEvent", m.repeat_context, m.repeat_track); }
std::string form(const c::EmitAutoPlayChangedEvent& m) { return named("EmitAutoPlayChangedEvent", m.auto_play); }

// Events that carry a request id put it first, then the track, then any position.
std::string form(const e::PlayRequestIdChanged& m) { return named("PlayRequestIdChanged", m.play_request_id); }
std::string form(const e::Stopped& m) { return named("Stopped", m.play_request_id, m.track_id); }
std::string form(const e::Loading& m) { return named("Loading", m.play_request_id, m.track_id, std::uint64_t{m.position_ms}); }
std::string form(const e::PreloadReady& m) { return named("PreloadReady", m.track_id); }
std::string form(const e::Playing& m) { return named("Playing", m.play_request_id, m.track_id, std::uint64_t{m.position_ms}); }
std::string form(const e::Paused& m) { return named("Paused", m.play_request_id, m.track_id, std::uint64_t{m.position_ms}); }
std::string form(const e::PreloadDue& m) { return named("PreloadDue", m.play_request_id, m.track_id); }
std::string form(const e::EndOfTrack& m) { return named("EndOfTrack", m.play_request_id, m.track_id); }
std::string form(const e::Unavailable& m) { return named("Unavailable", m.play_request_id, m.track_id); }
std::string form(const e::VolumeChanged& m) { return named("VolumeChanged", std::uint64_t{m.volume}); }
std::string form(const e::PositionResync& m) { return named("PositionResync", m.play_request_id, m.track_id, std::uint64_t{m.position_ms}); }
std::string form(const e::PositionUpdate& m) { return named("PositionUpdate", m.play_request_id, m.track_id, std::uint64_t{m.position_ms}); }
std::string form(const e::Seeked& m) { return named("Seeked", m.play_request_id, m.track_id, std::uint64_t{m.position_ms}); }
// TrackChanged prints no fields.
std::string form(const e::TrackChanged&) { return named("TrackChanged"); }
std::string form(const e::SessionConnected& m) { return named("SessionConnected", m.first, m.second); }
std::string form(const e::SessionDisconnected& m) { return named("SessionDisconnected", m.first, m.second); }
std::string form(const e::SessionClientChanged& m) {
  return named("SessionClientChanged", m.first, m.second, m.third, m.fourth);
}
std::string form(const e::ShuffleChanged& m) { return named("ShuffleChanged", m.shuffle); }
std::string form(const e::RepeatChanged& m) { return named("RepeatChanged", m.repeat_context, m.repeat_track); }
std::string form(const e::AutoPlayChanged& m) { return named("AutoPlayChanged", m.auto_play); }
std::string form(const e::FilterExplicitContentChanged& m) { return named("FilterExplicitContentChanged", m.filter); }

}  // namespace

std::string debug_form(const PlayerCommand& command) {
  // Every alternative of PlayerCommand needs a form overload above, or this visit does not
  // compile.
  return std::visit([](const auto& message) { return form(message); }, command);
}

std::string debug_form(const PlayerEvent& event) {
  // Likewise, every alternative of PlayerEvent needs a form overload above.
  return std::visit([](const auto& message) { return form(message); }, event);
}

}  // namespace qs
