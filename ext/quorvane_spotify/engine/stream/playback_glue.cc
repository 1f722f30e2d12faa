// The library's playback: a player per session writing into the engine's
// sink, the Open and Control commands, and the position the exports report.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <chrono>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/asio_coroutine_warnings.h"
#include "engine/base/export_limits.h"
#include "engine/base/log.h"
#include "engine/base/state_words.h"
#include "engine/engine_context.h"
#include "engine/playback_work.h"
#include "engine/stream/engine_sink.h"
#include "engine/stream/full_volume.h"
#include "engine/stream/playback_position.h"
#include "engine/stream/player_events.h"
#include "engine/stream/sink_target.h"

namespace qs {

namespace {

// What every player of the engine is given.
PlayerConfig engine_player_config() {
  PlayerConfig config;
  config.bitrate = Bitrate::kBitrate320;
  config.gapless = true;
  config.passthrough = false;
  config.normalisation = true;
  config.normalisation_type = NormalisationType::kAuto;
  config.normalisation_method = NormalisationMethod::kDynamic;
  config.normalisation_pregain_db = 0.0;
  config.normalisation_threshold_dbfs = -2.0;
  config.normalisation_attack_cf = 0.9977349953069204;  // e^(-1/441): 5 ms
  config.normalisation_release_cf = 0.999886627742313;  // e^(-1/8820): 100 ms
  config.normalisation_knee_db = 5.0;
  // The sink narrows the samples itself; the ditherer is the converter's.
  config.ditherer = make_tpdf_ditherer;
  config.position_update_interval = std::chrono::seconds(1);
  config.local_file_directories.clear();
  return config;
}

// Stop and ended: the producer stops, the reader drains what is queued.
void end_stream(std::shared_ptr<PcmFeed>& feed) {
  if (!feed) return;
  feed->stop.store(true);
  feed->ended.store(true);
}

// A stream is open and has not ended.
bool stream_goes_on(EngineState& state) {
  return state.with_current_stream([](std::shared_ptr<PcmFeed>& feed) { return feed && !feed->ended.load(); });
}

class PlaybackGlue final : public PlaybackWork {
 public:
  explicit PlaybackGlue(EngineContext& context) : context_(context) {}

  asio::awaitable<std::shared_ptr<PcmFeed>> open_stream(std::string uri, std::uint32_t start_ms,
                                                        SessionSlot& slot, CommandScope& scope) override;
  asio::awaitable<void> control(ControlAction action, std::int64_t argument, SessionSlot& slot,
                                CommandScope& scope) override;

  bool session_usable(const SessionSlot& slot) override {
    return slot.session && slot.player && !slot.session->is_invalid() &&
           slot.session->ms_since_last_ping() < context_.timings.silence_limit_ms;
  }

  void start_player(std::shared_ptr<ServiceSession> session, SessionSlot& slot) override;
  void retarget_sink(std::shared_ptr<PcmFeed> feed) override { retarget_current_sink(std::move(feed)); }
  void release_sink_target() override { release_current_sink_target(); }

  std::uint32_t playback_position() override { return qs::playback_position(context_.state); }
  NowPlayingRecord now_playing_snapshot() override { return qs::now_playing_snapshot(context_.state); }

 private:
  void seek_absolute(std::uint32_t target_ms, PlayerHandle& player);
  asio::awaitable<void> seek_relative(std::int64_t offset_ms, SessionSlot& slot, CommandScope& scope);

  EngineContext& context_;
};

void PlaybackGlue::start_player(std::shared_ptr<ServiceSession> session, SessionSlot& slot) {
  std::shared_ptr<SinkTarget> target = install_new_sink_target();
  std::unique_ptr<PlayerHandle> player =
      context_.services.player(engine_player_config(), session, std::make_unique<FullVolume>(),
                               [target] { return std::make_unique<EngineSink>(target); });
  asio::co_spawn(context_.runtime.workers,
                 player_event_loop(player->event_channel(), context_.state), asio::detached);
  slot.player = std::move(player);
  slot.session = std::move(session);
}

asio::awaitable<std::shared_ptr<PcmFeed>> PlaybackGlue::open_stream(std::string uri, std::uint32_t start_ms,
                                                                    SessionSlot& slot, CommandScope& scope) {
  EngineState& state = context_.state;
  scope.latch().clear();
  auto checking = context_.work.session->ensure_session(ResumeMode::none(), slot);
  const SessionCheck check = co_await std::move(checking);
  if (!check) log_line(fmt::format("[spotify] opening track: {}", check.error().error().text()));
  if (!slot.session || !slot.player) co_return nullptr;
  const Result<SpotifyUri> parsed = SpotifyUri::from_uri(uri);
  if (!parsed) co_return nullptr;
  // Nobody would get the new stream: leave the one being heard alone.
  if (scope.abandoned()) co_return nullptr;

  state.with_current_stream(end_stream);
  std::shared_ptr<PcmFeed> feed = PcmFeed::create();
  feed->set_format(2, 44100);
  feed->fill_limit.store(PcmFeed::kOpenFillLimit);
  feed->set_state(kStreamOk);
  // The previous track's packets, still on their way, stay out of the new feed.
  const std::uint64_t generation = state.new_generation();
  feed->begin_generation(generation);
  retarget_current_sink(feed);
  state.set_current_stream(feed);

  std::string item = parsed->to_uri();
  NowPlayingRecord now;
  now.uri = item;
  now.state = kNowPlayingLoading;
  now.position_ms = start_ms;
  state.set_now_playing(std::move(now));
  state.set_held_position_ms(std::nullopt);
  state.set_stream_start_ms(start_ms);

  slot.player->load(*parsed, true, start_ms, generation);
  context_.work.queries->fill_now_playing(slot.session, std::move(item));
  co_return feed;
}

asio::awaitable<void> PlaybackGlue::control(ControlAction action, std::int64_t argument, SessionSlot& slot,
                                            CommandScope& scope) {
  switch (action) {
    case ControlAction::kStop:
      if (slot.player) slot.player->stop();
      context_.state.with_current_stream(end_stream);
      break;
    case ControlAction::kPlay:
      if (slot.player) slot.player->play();
      break;
    case ControlAction::kPause:
      if (slot.player) slot.player->pause();
      break;
    case ControlAction::kSeek:
      // Clamped as qs_open clamps its start: a target past 32 bits must not wrap.
      if (slot.player) seek_absolute(clamp_start_ms(argument), *slot.player);
      break;
    case ControlAction::kSeekRelative: {
      auto seeking = seek_relative(argument, slot, scope);
      co_await std::move(seeking);
      break;
    }
    case ControlAction::kUnknown:
      break;
  }
}

// The target stands for the position until the player says where it landed,
// however long the seek waits for its bytes; the feed is left as it is, so
// the audio it holds from before the seek is still heard. A generation of
// its own, begun before the target is held, tells the player's reports from
// before the seek from the seek's own.
void PlaybackGlue::seek_absolute(std::uint32_t target_ms, PlayerHandle& player) {
  EngineState& state = context_.state;
  if (!stream_goes_on(state)) {
    player.seek(target_ms, state.generation());
    return;
  }
  const std::uint64_t generation = state.new_generation();
  state.set_held_position_ms(target_ms);
  state.with_now_playing([&](NowPlayingRecord& now) { now.position_ms = target_ms; });
  player.seek(target_ms, generation);
}

asio::awaitable<void> PlaybackGlue::seek_relative(std::int64_t offset_ms, SessionSlot& slot,
                                                  CommandScope& scope) {
  EngineState& state = context_.state;
  if (!stream_goes_on(state) || !slot.player) co_return;

  const std::uint32_t duration = state.now_playing().duration_ms;
  // A second seek before the player confirmed the first starts from its target;
  // a first one from the audio heard when it was asked for, however late this
  // command runs (its hold on the reads may have run out meanwhile).
  const std::uint32_t target = state.with_held_position([&](std::optional<std::uint32_t>& held) {
    const std::uint32_t base = held ? *held : position_when_seek_asked(state);
    return relative_seek_target(offset_ms, base, duration, context_.timings.seek_end_margin_ms);
  });

  SessionLifecycle& session = *context_.work.session;
  if (!session_usable(slot) && session.has_stored_credentials()) {
    scope.latch().clear();
    auto checking = session.ensure_session(ResumeMode::at(target), slot);
    const SessionCheck check = co_await std::move(checking);
    // The reconnection has resumed the stream at the target already.
    if (check && *check == SessionReadiness::kReestablished) co_return;
  }

  // Audio decoded before the seek is thrown away, not heard. The generation
  // begins before the target is held, so that a report from before the seek
  // never finds the target held while its generation is still the current one
  // (it would be taken for the confirmation), and so that once the position
  // shows the target no read delivers audio from before it.
  const std::uint64_t generation = state.with_current_stream([&](std::shared_ptr<PcmFeed>& feed) {
    return feed ? state.hold_for_new_generation(*feed) : state.new_generation();
  });
  state.set_held_position_ms(target);
  state.with_now_playing([&](NowPlayingRecord& now) { now.position_ms = target; });
  if (slot.player) slot.player->seek(target, generation);
}

}  // namespace

std::unique_ptr<PlaybackWork> make_playback_work(EngineContext& context) {
  return std::make_unique<PlaybackGlue>(context);
}

}  // namespace qs
