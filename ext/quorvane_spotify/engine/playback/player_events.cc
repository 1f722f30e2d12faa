/*
 * Applies the player's events to the engine's shared state. An event whose track is not the
 * now-playing URI is dropped. The others update the reported position, the now-playing state word
 * or the current stream's feed. player_event_loop receives events one at a time and hands each to
 * handle_player_event until the channel gives an empty result. End of track marks the feed ended
 * and finished. Unavailability also sets the feed's stop flag, but it is ignored while a seek is
 * pending.
 */
#include "engine/playback/player_events.h"

#include <memory>
#include <string_view>

#include "engine/playback/playback_position.h"
#include "src/state_words.h"
#include "session/base/asio_coroutine_warnings.h"

namespace qs {

namespace {

void set_now_playing_state(EngineState& state, std::string_view word) {
  state.with_now_playing([&](NowPlayingRecord& now) { now.state = word; });
}

void end_of_track(EngineState& state) {
  // A seek the player never confirmed: the track ended, so it ended there.
  if (seek_pending(state)) {
    // The duration is read under the now-playing access and then used as the position the seek is
    // rebased to.
    const std::uint32_t duration = state.with_now_playing([](NowPlayingRecord& now) { return now.duration_ms; });
    rebase_position(state, duration);
  }
  // With no current stream only the now-playing word changes.
  state.with_current_stream([](std::shared_ptr<PcmFeed>& feed) {
    if (!feed) return;
    feed->ended.store(true);
    feed->set_state(kStreamFinished);
  });
  set_now_playing_state(state, kNowPlayingFinished);
}

void unavailable(EngineState& state) {
  // While a seek is pending the report may be about the old position.
  if (seek_pending(state)) return;
  state.with_current_stream([](std::shared_ptr<PcmFeed>& feed) {
    if (!feed) return;
    feed->set_state(kStreamUnavailable);
    feed->stop.store(true);
    feed->ended.store(true);
  });
  set_now_playing_state(state, kNowPlayingUnavailable);
}

}  // namespace

// A missing track never matches. The comparison is between the URI's text form and the record's
// uri.
bool is_current_item(const std::optional<SpotifyUri>& track, EngineState& state) {
  if (!track) return false;
  const std::string uri = track->to_uri();
  return state.with_now_playing([&](NowPlayingRecord& now) { return now.uri == uri; });
}

void handle_player_event(const PlayerEvent& event, EngineState& state, const EngineTimings& timings) {
  using Kind = PlayerEvent::Kind;
  // Events left over from an earlier load carry another track and change nothing here.
  if (!is_current_item(event.track, state)) return;
  switch (event.kind) {
    case Kind::kPlaying:
      report_position(state, event.position_ms, timings.seek_rebase_window_ms);
      set_now_playing_state(state, kNowPlayingPlaying);
      break;
    case Kind::kPaused:
      report_position(state, event.position_ms, timings.seek_rebase_window_ms);
      set_now_playing_state(state, kNowPlayingPaused);
      break;
    case Kind::kEndOfTrack:
      end_of_track(state);
      break;
    case Kind::kUnavailable:
      unavailable(state);
      break;
    case Kind::kPositionUpdate:
      report_position(state, event.position_ms, timings.seek_rebase_window_ms);
      break;
    case Kind::kSeeked:
      // A confirmed seek rebases the position straight to the event's value instead of going
      // through report_position.
      rebase_position(state, event.position_ms);
      break;
    // Every other kind of event is ignored.
    default:
      break;
  }
}

asio::awaitable<void> player_event_loop(UnboundedChannel<PlayerEvent>::Receiver events, EngineState& state,
                                        const EngineTimings& timings) {
  for (;;) {
    // The awaitable is made in its own statement and only then awaited.
    auto next = events.receive();
    const std::optional<PlayerEvent> event = co_await std::move(next);
    // An empty result ends the loop and the coroutine.
    if (!event) co_return;
    handle_player_event(*event, state, timings);
  }
}

}  // namespace qs
