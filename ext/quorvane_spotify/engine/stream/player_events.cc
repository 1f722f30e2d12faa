#include "engine/stream/player_events.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/asio_coroutine_warnings.h"
#include "base/overloaded.h"
#include "engine/base/log.h"
#include "engine/base/state_words.h"
#include "engine/stream/playback_position.h"

namespace qs {

namespace {

void set_now_playing_state(EngineState& state, std::string_view word) {
  state.with_now_playing([&](NowPlayingRecord& now) { now.state = word; });
}

void end_of_track(EngineState& state) {
  // A seek the player never confirmed: the track ended, so it ended there.
  if (seek_pending(state)) {
    const std::uint32_t duration = state.with_now_playing([](NowPlayingRecord& now) { return now.duration_ms; });
    rebase_position(state, duration);
  }
  state.with_current_stream([](std::shared_ptr<PcmFeed>& feed) {
    if (!feed) return;
    feed->ended.store(true);
    feed->set_state(kStreamFinished);
  });
  set_now_playing_state(state, kNowPlayingFinished);
}

void unavailable(const player_events::Unavailable& missing, EngineState& state) {
  // While a seek is pending a report of an older generation is about the old
  // position; one of the seek's own comes from a player that took the seek and
  // then could not go on, and no confirmation will follow it.
  if (seek_pending(state) && missing.generation != state.generation()) return;
  state.with_current_stream([](std::shared_ptr<PcmFeed>& feed) {
    if (!feed) return;
    feed->set_state(kStreamUnavailable);
    feed->stop.store(true);
    feed->ended.store(true);
  });
  const bool already = state.with_now_playing([](NowPlayingRecord& now) {
    const bool was = now.state == kNowPlayingUnavailable;
    now.state = kNowPlayingUnavailable;
    return was;
  });
  // The host sees only "unavailable": its log says which track and why, once.
  if (!already) log_line(fmt::format("[spotify] track {} cannot be played: {}", missing.track_id.to_uri(), missing.reason));
}

}  // namespace

bool is_current_item(const SpotifyUri& track, EngineState& state) {
  const std::string uri = track.to_uri();
  return state.with_now_playing([&](NowPlayingRecord& now) { return now.uri == uri; });
}

void handle_player_event(const PlayerEvent& event, EngineState& state) {
  namespace events = player_events;
  std::visit(Overloaded{
                 [&](const events::Playing& playing) {
                   if (!is_current_item(playing.track_id, state)) return;
                   report_position(state, playing.position_ms, playing.generation);
                   set_now_playing_state(state, kNowPlayingPlaying);
                 },
                 [&](const events::Paused& paused) {
                   if (!is_current_item(paused.track_id, state)) return;
                   report_position(state, paused.position_ms, paused.generation);
                   set_now_playing_state(state, kNowPlayingPaused);
                 },
                 [&](const events::EndOfTrack& ended) {
                   if (is_current_item(ended.track_id, state)) end_of_track(state);
                 },
                 [&](const events::Unavailable& missing) {
                   if (is_current_item(missing.track_id, state)) unavailable(missing, state);
                 },
                 [&](const events::PositionUpdate& update) {
                   if (is_current_item(update.track_id, state)) report_position(state, update.position_ms, update.generation);
                 },
                 [&](const events::Seeked& seeked) {
                   // Only the seek last asked for is confirmed; an earlier one's is stale.
                   if (is_current_item(seeked.track_id, state) && seeked.generation == state.generation()) {
                     rebase_position(state, seeked.position_ms);
                   }
                 },
                 [](const auto&) {},
             },
             event);
}

asio::awaitable<void> player_event_loop(PlayerEventChannel::Receiver events, EngineState& state) {
  for (;;) {
    auto next = events.receive();
    const std::optional<PlayerEvent> event = co_await std::move(next);
    if (!event) co_return;
    handle_player_event(*event, state);
  }
}

}  // namespace qs
