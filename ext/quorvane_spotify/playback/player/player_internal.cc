#include "playback/player/player_internal.h"

#include <asio/cancellation_signal.hpp>
#include <asio/post.hpp>

#include <array>
#include <chrono>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/logging.h"
#include "base/overloaded.h"
#include "playback/fetch/fetch_params.h"
#include "playback/log_targets.h"
#include "playback/player/player_fatal.h"
#include "playback/player/wake_handler.h"

namespace qs {
namespace {

namespace states = player_states;
namespace events = player_events;
namespace commands = player_commands;

// Less than this much left of a track makes the next one due.
constexpr std::int64_t kPreloadDueMs = 30000;

std::chrono::milliseconds as_duration(std::uint32_t position_ms) { return std::chrono::milliseconds(position_ms); }

// The bytes a playing seek asks for: the read-ahead while playing times the
// file's rate, computed in single precision as the download does; a result
// beyond the range saturates.
std::uint64_t playing_read_ahead_bytes(std::uint64_t bytes_per_second) {
  return saturating_u64(seconds_f32(AudioFetchParams::get().playback_read_ahead) *
                        static_cast<float>(bytes_per_second));
}

// A seek of a track's decoder: where it landed goes into
// `stream_position_ms`. When the seek's bytes are missing, the position asked
// for goes there instead, and the seek is left to finish once they come (a
// load's reports nothing when it does). Nothing may wait for the track's
// bytes meanwhile: playback reads on from where the seek left the file, and
// the file counts its next wait afresh, as it does playback's first, not as
// the rest of one from before the seek. Until it lands, the seek's search
// asks for what it reads alone: a read-ahead at each of its looks would stand
// before the bytes it looks for next. From its landing on, the file is read
// ahead again.
Result<std::optional<states::UnfinishedSeek>> seek_decoder(AudioDecoder& decoder, const FetchController& file,
                                                          std::uint32_t& stream_position_ms,
                                                          states::UnfinishedSeek seek) {
  file.begin_seek();
  Result<std::uint32_t> reached = decoder.seek(seek.position_ms);
  if (!reached && is_bytes_missing(reached.error())) {
    stream_position_ms = seek.position_ms;
    return seek;
  }
  file.enter_stream_mode_and_ask_ahead();
  stream_position_ms = QS_TRY(std::move(reached));
  return std::nullopt;
}

}  // namespace

PlayerInternal::PlayerInternal(PlayerCommandChannel::Receiver commands, asio::any_io_executor executor,
                               PlayerParts parts)
    : commands_(std::move(commands)),
      executor_(std::move(executor)),
      parts_(std::move(parts)),
      last_position_update_(parts_.clock()),
      bytes_deadline_(executor_) {}

PlayerInternal::~PlayerInternal() {
  QS_LOG_DEBUG(kPlayerLogTarget, "drop PlayerInternal[{}]", parts_.player_id);
  if (parts_.join_loads) parts_.join_loads();
}

void PlayerInternal::start() {
  asio::post(executor_, [this] { pump(); });
}

void PlayerInternal::pump() {
  for (;;) {
    switch (pass()) {
      case PassOutcome::kAgain:
        continue;
      case PassOutcome::kPending:
        arm_wakeups();
        return;
      case PassOutcome::kFinished:
        return;
    }
  }
}

// One round of waits: the command channel, every unfinished loader, and
// while the track waits for bytes, its file's news and the reader's limit.
// The first to complete cancels the others; once all have completed (none
// is pending, so the passes may poll their sources directly) the pump runs.
void PlayerInternal::arm_wakeups() {
  struct Round {
    std::array<asio::cancellation_signal, 5> cancels;
    int pending = 0;
    bool woken = false;
  };
  auto round = std::make_shared<Round>();
  auto completed = [this, round](std::size_t index) {
    if (!round->woken) {
      round->woken = true;
      for (std::size_t other = 0; other < round->cancels.size(); ++other) {
        if (other != index) round->cancels[other].emit(asio::cancellation_type::terminal);
      }
    }
    if (--round->pending == 0) pump();
  };

  round->pending = 1;
  commands_.async_wait(WakeHandler<>(executor_, round->cancels[0].slot(),
                                     [completed](std::error_code) { completed(0); }));
  auto* loading = std::get_if<states::Loading>(&state_);
  if (loading && !loading->loader.finished()) {
    ++round->pending;
    loading->loader.arm(executor_, round->cancels[1].slot(), [completed] { completed(1); });
  }
  if (auto* preloading = std::get_if<preload_slots::Loading>(&preload_)) {
    ++round->pending;
    preloading->loader.arm(executor_, round->cancels[2].slot(), [completed] { completed(2); });
  }
  const states::ActiveTrack* track = active_track(state_);
  if (track && track->waiting_for_bytes) {
    ++round->pending;
    file_news_.receiver.async_wait(WakeHandler<>(executor_, round->cancels[3].slot(),
                                                 [completed](std::error_code) { completed(3); }));
    if (const auto deadline = track->waiting_for_bytes->watch.deadline()) {
      ++round->pending;
      bytes_deadline_.expires_at(*deadline);
      bytes_deadline_.async_wait(WakeHandler<>(executor_, round->cancels[4].slot(),
                                               [completed](std::error_code) { completed(4); }));
    }
  }
}

PlayerInternal::PassOutcome PlayerInternal::pass() {
  // Every waiting command first: a Seek queued before a Load must not write a
  // packet of the old track into the output the Load already switched.
  bool handled_command = false;
  while (std::optional<PlayerCommand> command = commands_.try_receive()) {
    handled_command = true;
    QS_LOG_DEBUG(kPlayerLogTarget, "command={}", debug_form(*command));
    if (Result<void> handled = handle_command(std::move(*command)); !handled) {
      QS_LOG_ERROR(kPlayerLogTarget, "Error handling command: {}", handled.error().error().text());
    }
  }
  if (commands_.is_finished()) return PassOutcome::kFinished;
  // Taken before the look at the file: news that comes after it wakes the
  // player again.
  while (file_news_.receiver.try_receive()) {
  }

  poll_loading();
  poll_preload();
  const bool goes_on = track_step();
  if (active_track(state_) != nullptr) preload_due_check();

  if (std::holds_alternative<states::Invalid>(state_)) player_fatal("PlayerState::is_playing in invalid state");
  if (goes_on || handled_command) return PassOutcome::kAgain;
  return PassOutcome::kPending;
}

void PlayerInternal::poll_loading() {
  auto* loading = std::get_if<states::Loading>(&state_);
  if (loading == nullptr || loading->loader.finished()) return;
  std::optional<LoaderResult> result = loading->loader.poll();
  if (!result) return;
  if (!result->has_value()) {
    QS_LOG_ERROR(kPlayerLogTarget, "Skipping to next track, unable to load track <{}>: {}", loading->track_id.diagnostic(),
                 "()");
    send_event(events::Unavailable{loading->play_request_id, loading->track_id, "unable to load track"});
    return;
  }
  SpotifyUri track_id = loading->track_id;
  start_playback(track_id, loading->play_request_id, std::move(**result), loading->start_playing);
  if (std::holds_alternative<states::Loading>(state_)) {
    player_fatal("The state wasn't changed by start_playback()");
  }
}

void PlayerInternal::poll_preload() {
  auto* preloading = std::get_if<preload_slots::Loading>(&preload_);
  if (preloading == nullptr) return;
  std::optional<LoaderResult> result = preloading->loader.poll();
  if (!result) return;
  SpotifyUri track_id = std::move(preloading->track_id);
  if (result->has_value()) {
    send_event(events::PreloadReady{track_id});
    preload_ = preload_slots::Ready{std::move(track_id), std::move(**result)};
    return;
  }
  QS_LOG_DEBUG(kPlayerLogTarget, "Unable to preload {}", track_id.diagnostic());
  preload_ = std::monostate();
  if (const states::ActiveTrack* active = active_track(state_)) {
    send_event(events::Unavailable{active->play_request_id, std::move(track_id), "unable to preload track"});
  }
}

Result<void> PlayerInternal::handle_command(PlayerCommand command) {
  return std::visit(
      Overloaded{
          [&](commands::Load& load) -> Result<void> {
            generation_ = load.generation;
            return handle_command_load(load.track_id, std::nullopt, load.start_playing, load.position_ms);
          },
          [&](commands::Preload& preload) -> Result<void> {
            handle_preload(preload.track_id);
            return {};
          },
          [&](commands::Play&) -> Result<void> {
            handle_play();
            return {};
          },
          [&](commands::Pause&) -> Result<void> {
            handle_pause();
            return {};
          },
          [&](commands::Stop&) -> Result<void> {
            handle_player_stop();
            return {};
          },
          [&](commands::Seek& seek) -> Result<void> {
            generation_ = seek.generation;
            if (auto* loading = std::get_if<states::Loading>(&state_)) {
              SpotifyUri track_id = loading->track_id;
              return handle_command_load(track_id, loading->play_request_id, loading->start_playing,
                                         seek.position_ms);
            }
            if (active_track(state_) != nullptr) return handle_command_seek(seek.position_ms);
            if (std::holds_alternative<states::Invalid>(state_)) player_fatal("PlayerState::decoder in invalid state");
            QS_LOG_ERROR(kPlayerLogTarget, "Player::seek called from invalid state: {}", debug_form(state_));
            return {};
          },
          [&](commands::SetSession& set) -> Result<void> {
            parts_.session = std::move(set.session);
            return {};
          },
          [&](commands::AddEventSender& add) -> Result<void> {
            event_senders_.push_back(std::move(add.sender));
            return {};
          },
          [&](commands::SetSinkEventCallback& set) -> Result<void> {
            sink_event_callback_ = std::move(set.callback);
            return {};
          },
          [&](commands::SetAutoNormaliseAsAlbum& set) -> Result<void> {
            auto_normalise_as_album_ = set.enabled;
            return {};
          },
          [&](commands::EmitVolumeChangedEvent& emit) -> Result<void> {
            send_event(events::VolumeChanged{emit.volume});
            return {};
          },
          [&](commands::EmitSessionDisconnectedEvent& emit) -> Result<void> {
            send_event(events::SessionDisconnected{std::move(emit.first), std::move(emit.second)});
            return {};
          },
          [&](commands::EmitSessionConnectedEvent& emit) -> Result<void> {
            send_event(events::SessionConnected{std::move(emit.first), std::move(emit.second)});
            return {};
          },
          [&](commands::EmitSessionClientChangedEvent& emit) -> Result<void> {
            send_event(events::SessionClientChanged{std::move(emit.first), std::move(emit.second),
                                                     std::move(emit.third), std::move(emit.fourth)});
            return {};
          },
          [&](commands::EmitFilterExplicitContentChangedEvent& emit) -> Result<void> {
            handle_filter_explicit_content(emit.filter);
            return {};
          },
          [&](commands::EmitShuffleChangedEvent& emit) -> Result<void> {
            send_event(events::ShuffleChanged{emit.shuffle});
            return {};
          },
          [&](commands::EmitRepeatChangedEvent& emit) -> Result<void> {
            send_event(events::RepeatChanged{emit.repeat_context, emit.repeat_track});
            return {};
          },
          [&](commands::EmitAutoPlayChangedEvent& emit) -> Result<void> {
            send_event(events::AutoPlayChanged{emit.auto_play});
            return {};
          },
      },
      command);
}

Result<void> PlayerInternal::handle_command_load(const SpotifyUri& track_id,
                                                 std::optional<std::uint64_t> play_request_id, bool start_playing,
                                                 std::uint32_t position_ms) {
  // The counter advances even when the id is given.
  const std::uint64_t id = play_request_id.value_or(play_request_id_counter_);
  ++play_request_id_counter_;
  send_event(events::PlayRequestIdChanged{id});

  if (!config_.gapless) ensure_sink_stopped(start_playing);

  if (const states::ActiveTrack* active = active_track(state_); active && active->track_id == track_id) {
    return load_current_track_again(track_id, id, start_playing, position_ms);
  }
  if (const auto* end = std::get_if<states::EndOfTrack>(&state_);
      end && end->track_id == track_id && end->loaded_track) {
    return load_finished_track_again(id, start_playing, position_ms);
  }
  if (std::holds_alternative<states::Invalid>(state_)) {
    return fail(Error(ErrorKind::kInternal,
                      fmt::format("Player::handle_command_load called from invalid state: {}", debug_form(state_))));
  }

  if (auto* ready = std::get_if<preload_slots::Ready>(&preload_); ready && ready->track_id == track_id) {
    LoadedTrack loaded = std::move(ready->loaded_track);
    preload_ = std::monostate();
    std::optional<states::UnfinishedSeek> unfinished;
    if (loaded.stream_position_ms != position_ms) {
      unfinished = QS_TRY(seek_decoder(*loaded.decoder, loaded.fetch_controller, loaded.stream_position_ms,
                                       {position_ms, false}));
    }
    start_playback(track_id, id, std::move(loaded), start_playing, unfinished);
    return {};
  }

  send_event(events::Loading{id, track_id, position_ms});
  std::optional<Loader> loader;
  if (auto* preloading = std::get_if<preload_slots::Loading>(&preload_);
      preloading && preloading->track_id == track_id && position_ms == 0) {
    loader.emplace(std::move(preloading->loader));
  }
  preload_ = std::monostate();
  if (!loader) loader.emplace(load_track(track_id, position_ms));
  state_ = states::Loading{track_id, id, start_playing, std::move(*loader)};
  return {};
}

Result<void> PlayerInternal::load_current_track_again(const SpotifyUri& track_id, std::uint64_t play_request_id,
                                                      bool start_playing, std::uint32_t position_ms) {
  states::ActiveTrack& active = *active_track(state_);
  std::optional<states::UnfinishedSeek> unfinished = active.unfinished_seek;
  if (position_ms != active.stream_position_ms) {
    // Whatever the track waited for, the seek reads elsewhere.
    active.waiting_for_bytes.reset();
    unfinished = QS_TRY(seek_decoder(*active.decoder, active.fetch_controller, active.stream_position_ms,
                                     {position_ms, false}));
  }
  PlayerState taken = std::exchange(state_, states::Invalid{});
  LoadedTrack loaded = to_loaded_track(std::move(*active_track(taken)));
  preload_ = std::monostate();
  start_playback(track_id, play_request_id, std::move(loaded), start_playing, unfinished);
  if (std::holds_alternative<states::Invalid>(state_)) {
    return fail(Error(ErrorKind::kInternal,
                      fmt::format("PlayerInternal::handle_command_load already playing this track: start_playback() "
                                  "did not transition to valid player state: {}",
                                  debug_form(state_))));
  }
  return {};
}

Result<void> PlayerInternal::load_finished_track_again(std::uint64_t play_request_id, bool start_playing,
                                                       std::uint32_t position_ms) {
  states::EndOfTrack end = std::get<states::EndOfTrack>(std::exchange(state_, states::Invalid{}));
  LoadedTrack& loaded = *end.loaded_track;
  std::optional<states::UnfinishedSeek> unfinished;
  if (position_ms != loaded.stream_position_ms) {
    Result<std::optional<states::UnfinishedSeek>> sought =
        seek_decoder(*loaded.decoder, loaded.fetch_controller, loaded.stream_position_ms, {position_ms, false});
    if (!sought) {
      state_ = std::move(end);
      return fail(std::move(sought).error());
    }
    unfinished = *sought;
  }
  preload_ = std::monostate();
  start_playback(end.track_id, play_request_id, std::move(loaded), start_playing, unfinished);
  if (std::holds_alternative<states::Invalid>(state_)) {
    return fail(Error(ErrorKind::kInternal,
                      fmt::format("PlayerInternal::handle_command_load repeating the same track: start_playback() "
                                  "did not transition to valid player state: {}",
                                  debug_form(state_))));
  }
  return {};
}

void PlayerInternal::start_playback(const SpotifyUri& track_id, std::uint64_t play_request_id, LoadedTrack loaded,
                                    bool start_playing, std::optional<states::UnfinishedSeek> unfinished_seek) {
  send_event(events::TrackChanged{loaded.audio_item});
  const double factor = normalisation_factor(loaded.normalisation_data, config_, auto_normalise_as_album_);
  const std::uint32_t position_ms = loaded.stream_position_ms;
  states::ActiveTrack track = to_active_track(track_id, play_request_id, std::move(loaded), factor);
  track.unfinished_seek = unfinished_seek;
  // A sink that will not start leaves the track paused rather than ending the
  // process.
  if (start_playing && ensure_sink_running()) {
    send_event(events::Playing{play_request_id, track_id, position_ms});
    state_ = states::Playing{std::move(track), parts_.clock() - as_duration(position_ms)};
    return;
  }
  ensure_sink_stopped(false);
  state_ = states::Paused{std::move(track)};
  send_event(events::Paused{play_request_id, track_id, position_ms});
}

Loader PlayerInternal::load_track(const SpotifyUri& track_id, std::uint32_t position_ms) {
  return parts_.load(track_id, position_ms, parts_.session);
}

Result<void> PlayerInternal::handle_command_seek(std::uint32_t position_ms) {
  states::ActiveTrack& track = *active_track(state_);
  // Whatever the track waited for, the seek reads elsewhere.
  track.waiting_for_bytes.reset();
  track.unfinished_seek = states::UnfinishedSeek{position_ms, true};
  try_unfinished_seek(track);
  return {};
}

void PlayerInternal::try_unfinished_seek(states::ActiveTrack& track) {
  const states::UnfinishedSeek seek = *track.unfinished_seek;
  Result<std::optional<states::UnfinishedSeek>> sought =
      seek_decoder(*track.decoder, track.fetch_controller, track.stream_position_ms, seek);
  if (sought && *sought) {
    // Asked again once they come; at the next pass when they came meanwhile.
    if (std::optional<NextBytesWatch> watch = watch_next_read(track)) {
      track.waiting_for_bytes = states::BytesWait{std::move(*watch), false};
    }
    return;
  }
  track.unfinished_seek.reset();
  if (!sought) {
    QS_LOG_ERROR(kPlayerLogTarget, "PlayerInternal::handle_command_seek error: {}", sought.error().error().text());
    return;
  }
  if (!seek.announce) return;
  send_event(events::Seeked{track.play_request_id, track.track_id, track.stream_position_ms});
  if (auto* playing = std::get_if<states::Playing>(&state_)) {
    // Heard from here on: the packets whose bytes are here play at once.
    playing->reported_start_time = parts_.clock() - as_duration(seek.position_ms);
    // The bytes ahead of the reader are asked for, and waited for as the
    // seek's own wait, without blocking and without holding back a packet
    // (bytes_present).
    const std::uint64_t bytes = playing_read_ahead_bytes(track.bytes_per_second);
    if (std::optional<NextBytesWatch> watch = track.fetch_controller.watch_next(bytes, false, file_news_changed())) {
      track.waiting_for_bytes = states::BytesWait{std::move(*watch), true};
    }
  }
}

void PlayerInternal::handle_preload(const SpotifyUri& track_id) {
  QS_LOG_DEBUG(kPlayerLogTarget, "Preloading track");
  if (const auto* preloading = std::get_if<preload_slots::Loading>(&preload_)) {
    if (preloading->track_id == track_id) return;
  } else if (const auto* ready = std::get_if<preload_slots::Ready>(&preload_)) {
    if (ready->track_id == track_id) return;
  }
  preload_ = std::monostate();
  if (const states::ActiveTrack* active = active_track(state_); active && active->track_id == track_id) return;
  if (const auto* end = std::get_if<states::EndOfTrack>(&state_);
      end && end->track_id == track_id && end->loaded_track) {
    return;
  }
  preload_ = preload_slots::Loading{track_id, load_track(track_id, 0)};
}

void PlayerInternal::handle_play() {
  if (auto* loading = std::get_if<states::Loading>(&state_)) {
    loading->start_playing = true;
  } else if (auto* paused = std::get_if<states::Paused>(&state_)) {
    states::ActiveTrack& track = paused->track;
    const auto start = parts_.clock() - as_duration(track.stream_position_ms);
    state_ = states::Playing{std::move(track), start};
    const states::ActiveTrack& playing = std::get<states::Playing>(state_).track;
    send_event(events::Playing{playing.play_request_id, playing.track_id, playing.stream_position_ms});
    ensure_sink_running();
  } else {
    QS_LOG_ERROR(kPlayerLogTarget, "Player::play called from invalid state: {}", debug_form(state_));
  }
}

void PlayerInternal::handle_pause() {
  if (auto* loading = std::get_if<states::Loading>(&state_)) {
    loading->start_playing = false;
  } else if (std::holds_alternative<states::Paused>(state_)) {
    ensure_sink_stopped(false);
  } else if (std::holds_alternative<states::Playing>(state_)) {
    playing_to_paused();
  } else {
    QS_LOG_ERROR(kPlayerLogTarget, "Player::pause called from invalid state: {}", debug_form(state_));
  }
}

void PlayerInternal::playing_to_paused() {
  auto* playing = std::get_if<states::Playing>(&state_);
  if (playing == nullptr) {
    player_fatal(fmt::format("PlayerState::playing_to_paused in invalid state: {}", debug_form(state_)));
  }
  states::ActiveTrack& track = playing->track;
  // A paused track waits only for its unfinished seek.
  if (!track.unfinished_seek) track.waiting_for_bytes.reset();
  state_ = states::Paused{std::move(track)};
  ensure_sink_stopped(false);
  const states::ActiveTrack& paused = std::get<states::Paused>(state_).track;
  send_event(events::Paused{paused.play_request_id, paused.track_id, paused.stream_position_ms});
}

void PlayerInternal::handle_player_stop() {
  // The request and track that stop; nothing when already stopped.
  using Stopping = std::optional<std::pair<std::uint64_t, SpotifyUri>>;
  const Stopping stopping = std::visit(
      Overloaded{
          [](const states::Stopped&) -> Stopping { return std::nullopt; },
          [](const states::Loading& s) -> Stopping { return std::pair(s.play_request_id, s.track_id); },
          [](const states::Paused& s) -> Stopping { return std::pair(s.track.play_request_id, s.track.track_id); },
          [](const states::Playing& s) -> Stopping { return std::pair(s.track.play_request_id, s.track.track_id); },
          [](const states::EndOfTrack& s) -> Stopping { return std::pair(s.play_request_id, s.track_id); },
          [](const states::Invalid&) -> Stopping {
            player_fatal("PlayerInternal::handle_player_stop in invalid state");
          },
      },
      state_);
  if (!stopping) return;
  ensure_sink_stopped(false);
  send_event(events::Stopped{stopping->first, stopping->second});
  state_ = states::Stopped{};
}

void PlayerInternal::handle_filter_explicit_content(bool filter) {
  send_event(events::FilterExplicitContentChanged{filter});
  const states::ActiveTrack* active = active_track(state_);
  if (!filter || active == nullptr || !active->is_explicit) return;
  QS_LOG_WARN(kPlayerLogTarget,
              "Currently loaded track is explicit, which client setting forbids -- skipping to next track.");
  send_event(events::EndOfTrack{active->play_request_id, active->track_id});
}

bool PlayerInternal::track_step() {
  states::ActiveTrack* track = active_track(state_);
  if (track == nullptr) return false;
  const bool playing = std::holds_alternative<states::Playing>(state_);
  if (track->unfinished_seek) {
    if (track->unfinished_seek->wait_over) {
      if (!playing) return false;
      // Played again: its wait starts afresh.
      track->unfinished_seek->wait_over = false;
      track->fetch_controller.begin_seek();
    }
    if (!bytes_present(*track)) return false;
    try_unfinished_seek(*track);
    // Asked again at once when its bytes came meanwhile.
    if (track->unfinished_seek) return !track->waiting_for_bytes;
  }
  return playing && playing_step();
}

bool PlayerInternal::playing_step() {
  ensure_sink_running();
  if (std::holds_alternative<states::Paused>(state_)) return false;  // the sink would not start
  if (!std::holds_alternative<states::Playing>(state_)) player_fatal("PlayerInternal poll: Invalid PlayerState");
  states::ActiveTrack& track = std::get<states::Playing>(state_).track;
  if (!bytes_present(track)) return false;

  Result<std::optional<DecodedPacket>> next = track.decoder->next_packet();
  if (!next && is_bytes_missing(next.error())) {
    // It read further than it could tell: wait for what it names now (a
    // seek's wait for the bytes ahead goes on, and wakes the player as
    // theirs would), or ask again at once when that came meanwhile.
    if (!track.waiting_for_bytes) {
      if (std::optional<NextBytesWatch> watch = watch_next_read(track)) {
        track.waiting_for_bytes = states::BytesWait{std::move(*watch), false};
      }
    }
    return !track.waiting_for_bytes;
  }
  if (!next) {
    // A stream that cannot be decoded: the rest of the track is lost, which
    // is not its end. Asking the decoder again would fail again at full
    // speed, so the track stops here.
    std::string reason = next.error().error().diagnostic();
    QS_LOG_ERROR(kPlayerLogTarget, "Skipping to next track, unable to get next packet for track <{}>: {}",
                 track.track_id.diagnostic(), reason);
    playing_to_end_of_track(std::move(reason));
    return false;
  }
  if (!next->has_value()) {
    playing_to_end_of_track(std::nullopt);
    return false;
  }
  write_packet(std::move(**next));
  return std::holds_alternative<states::Playing>(state_);
}

bool PlayerInternal::bytes_present(states::ActiveTrack& track) {
  for (;;) {
    if (!track.waiting_for_bytes) {
      std::optional<NextBytesWatch> watch = watch_next_read(track);
      if (!watch) return true;
      track.waiting_for_bytes = states::BytesWait{std::move(*watch), false};
    }
    const bool seek_read_ahead = track.waiting_for_bytes->seek_read_ahead;
    Result<bool> present = track.waiting_for_bytes->watch.present_or_ask_again();
    if (present && !*present) return seek_read_ahead && next_read_present(track);
    track.waiting_for_bytes.reset();
    if (!present && seek_read_ahead) {
      // The seek's error alone: the track plays on with the bytes that came,
      // and its own next read waits on from here, on the same clock.
      QS_LOG_ERROR(kPlayerLogTarget, "Error handling command: {}", present.error().error().text());
      continue;
    }
    if (!present) {
      bytes_never_came(track, present.error());
      return false;
    }
    // A seek's read-ahead may end short of what the decoder reads next, and
    // a decoder may tell more once the first of its bytes are there.
  }
}

std::uint64_t PlayerInternal::next_read_wait(states::ActiveTrack& track) const {
  const std::uint64_t needed = track.decoder->next_read_size();
  // A seek's search reads on as its bytes come: it waits for the byte it
  // missed, not for all it may read from there.
  return track.unfinished_seek ? std::min<std::uint64_t>(needed, 1) : needed;
}

bool PlayerInternal::next_read_present(states::ActiveTrack& track) const {
  const std::uint64_t needed = next_read_wait(track);
  return needed == 0 || track.fetch_controller.next_available(needed);
}

std::optional<NextBytesWatch> PlayerInternal::watch_next_read(states::ActiveTrack& track) const {
  if (next_read_present(track)) return std::nullopt;
  // What the decoder reads next is asked for first, as its read would; the
  // read-ahead follows once nobody waits.
  return track.fetch_controller.watch_next(next_read_wait(track), true, file_news_changed());
}

void PlayerInternal::bytes_never_came(states::ActiveTrack& track, const Error& error) {
  // A paused track's seek lands later: once it plays, and its bytes come.
  if (!std::holds_alternative<states::Playing>(state_)) {
    if (track.unfinished_seek) track.unfinished_seek->wait_over = true;
    return;
  }
  // What the decoder's own read would have failed with.
  const Error failure = decoder_error(error.error().text());
  if (track.unfinished_seek) {
    track.unfinished_seek.reset();
    QS_LOG_ERROR(kPlayerLogTarget, "PlayerInternal::handle_command_seek error: {}", failure.error().text());
  }
  std::string reason = failure.error().diagnostic();
  QS_LOG_ERROR(kPlayerLogTarget, "Skipping to next track, unable to get next packet for track <{}>: {}",
               track.track_id.diagnostic(), reason);
  playing_to_end_of_track(std::move(reason));
}

std::function<void()> PlayerInternal::file_news_changed() const {
  return [sender = file_news_.sender] { (void)sender.send(FileNews::Changed{}); };
}

void PlayerInternal::playing_to_end_of_track(std::optional<std::string> failure) {
  auto* playing = std::get_if<states::Playing>(&state_);
  if (playing == nullptr) {
    player_fatal(fmt::format("Called playing_to_end_of_track in non-playing state: {}", debug_form(state_)));
  }
  SpotifyUri track_id = playing->track.track_id;
  const std::uint64_t play_request_id = playing->track.play_request_id;
  // A track that could not go on is let go, its file with it: loading it
  // again opens the file afresh, with a fresh wait for its bytes.
  std::optional<LoadedTrack> loaded;
  if (!failure) loaded = to_loaded_track(std::move(playing->track));
  state_ = states::EndOfTrack{track_id, play_request_id, std::move(loaded)};
  if (failure) {
    send_event(events::Unavailable{play_request_id, std::move(track_id), std::move(*failure)});
  } else {
    send_event(events::EndOfTrack{play_request_id, std::move(track_id)});
  }
}

void PlayerInternal::write_packet(DecodedPacket decoded) {
  auto* playing = std::get_if<states::Playing>(&state_);
  if (playing == nullptr) player_fatal("PlayerInternal handle_packet: Invalid PlayerState");
  states::ActiveTrack& track = playing->track;
  const std::uint32_t expected_position_ms = track.stream_position_ms;
  const PacketPosition position = decoded.position;
  track.stream_position_ms = position.position_ms;
  AudioPacket& packet = decoded.packet;
  auto* samples = std::get_if<AudioPacket::Samples>(&packet.data);

  if (!config_.passthrough && samples == nullptr) {
    QS_LOG_ERROR(kPlayerLogTarget, "Skipping to next track, unable to decode samples for track <{}>: {}",
                 track.track_id.diagnostic(), "Raw");
    send_event(events::EndOfTrack{track.play_request_id, track.track_id});
  } else if (!config_.passthrough) {
    const auto now = parts_.clock();
    const auto position_time = as_duration(position.position_ms);
    const bool resync_due =
        !playing->reported_start_time ||
        (position.skipped && position_time - as_duration(expected_position_ms) >= std::chrono::seconds(1)) ||
        (now - *playing->reported_start_time - position_time >= std::chrono::seconds(1));
    if (resync_due) {
      playing->reported_start_time = now - position_time;
      send_event(events::PositionResync{track.play_request_id, track.track_id, position.position_ms});
    }
    if (config_.position_update_interval && now - last_position_update_ > *config_.position_update_interval) {
      last_position_update_ = now;
      send_event(events::PositionUpdate{track.play_request_id, track.track_id, position.position_ms});
    }
  }

  if (samples != nullptr) {
    if (samples->empty()) return;
    normalise_samples(*samples, track.normalisation_factor, parts_.volume->volume(), config_, limiter_);
  } else if (packet.is_empty()) {
    return;
  }
  packet.generation = generation_;
  if (SinkResult written = parts_.sink->write(std::move(packet), *parts_.converter); !written) {
    QS_LOG_ERROR(kPlayerLogTarget, "{}", written.error().text());
    playing_to_paused();
  }
}

void PlayerInternal::preload_due_check() {
  states::ActiveTrack& track = *active_track(state_);
  if (track.preload_suggested) return;
  const std::int64_t remaining_ms =
      static_cast<std::int64_t>(track.duration_ms) - static_cast<std::int64_t>(track.stream_position_ms);
  if (remaining_ms >= kPreloadDueMs || !track.fetch_controller.range_to_end_available()) return;
  track.preload_suggested = true;
  send_event(events::PreloadDue{track.play_request_id, track.track_id});
}

bool PlayerInternal::ensure_sink_running() {
  if (sink_state_ == SinkState::kRunning) return true;
  QS_LOG_TRACE(kPlayerLogTarget, "== Starting sink ==");
  if (sink_event_callback_) (*sink_event_callback_)(SinkState::kRunning);
  if (SinkResult started = parts_.sink->start(); !started) {
    QS_LOG_ERROR(kPlayerLogTarget, "{}", started.error().text());
    if (std::holds_alternative<states::Playing>(state_)) playing_to_paused();
    return false;
  }
  sink_state_ = SinkState::kRunning;
  return true;
}

void PlayerInternal::ensure_sink_stopped(bool temporarily) {
  switch (sink_state_) {
    case SinkState::kRunning: {
      QS_LOG_TRACE(kPlayerLogTarget, "== Stopping sink ==");
      if (SinkResult stopped = parts_.sink->stop(); !stopped) {
        // Every caller has left Playing or is about to, so the track is
        // paused or stopped already. The sink still runs as far as anyone
        // knows: the next pause or stop asks again, and playing on needs no
        // start.
        QS_LOG_ERROR(kPlayerLogTarget, "{}", stopped.error().text());
        break;
      }
      sink_state_ = temporarily ? SinkState::kSuspended : SinkState::kClosed;
      tell_sink_state(sink_state_);
      break;
    }
    case SinkState::kSuspended:
      if (!temporarily) {
        sink_state_ = SinkState::kClosed;
        tell_sink_state(sink_state_);
      }
      break;
    case SinkState::kClosed:
      break;
  }
}

void PlayerInternal::tell_sink_state(SinkState state) {
  if (sink_event_callback_) (*sink_event_callback_)(state);
}

void PlayerInternal::send_event(PlayerEvent event) {
  std::visit(
      [this](auto& message) {
        if constexpr (requires { message.generation; }) message.generation = generation_;
      },
      event);
  std::erase_if(event_senders_, [&](const PlayerEventChannel::Sender& sender) { return !sender.send(event); });
}

}  // namespace qs
