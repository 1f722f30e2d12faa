/*
 * Computes the current stream's playback position from the frames the host has read since the last
 * rebase, and keeps the held seek target in EngineState. report_position confirms a held target
 * only with the current generation, through rebase_position, which drops the target, moves the
 * stream start, restarts the feed's frame count and stores the position. playback_position and
 * position_when_seek_asked share position_after and differ only in which frame count they take.
 * relative_seek_target clamps a seek into the item.
 */
#include "engine/stream/playback_position.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace qs {

namespace {

// Held as 64 bits so that sums of a start and a read time are compared before narrowing.
constexpr std::uint64_t kMaxMs = std::numeric_limits<std::uint32_t>::max();

// frames × 1000 / rate, rounded down, saturating at kMaxMs. Split into whole
// seconds and the rest so that no product overflows.
std::uint64_t frames_to_ms(std::uint64_t frames, std::uint32_t rate) {
  const std::uint64_t seconds = frames / rate;
  if (seconds > kMaxMs / 1000) return kMaxMs;
  // For 44099 frames at 44100 Hz, seconds is 0 and the rest gives 44099000 / 44100 = 999 ms.
  return seconds * 1000 + (frames % rate) * 1000 / rate;
}

// The start of the stream plus `frames_read(feed)` frames, in ms.
template <typename FramesRead>
std::uint32_t position_after(EngineState& state, FramesRead frames_read) {
  const std::uint32_t start = state.stream_start_ms();
  const std::shared_ptr<PcmFeed> feed = state.current_stream();
  if (feed) {
    // An unknown format or a rate of 0 would make frames_to_ms divide by zero, so the stored
    // position stands in.
    if (const std::optional<PcmFormat> format = feed->format(); format && format->rate != 0) {
      const std::uint64_t read_ms = frames_to_ms(frames_read(*feed), format->rate);
      // A 32-bit start plus a read time at most about kMaxMs cannot overflow 64 bits; 4294967000 +
      // 1000 clamps to 4294967295.
      return static_cast<std::uint32_t>(std::min(start + read_ms, kMaxMs));
    }
  }
  return state.with_now_playing([](NowPlayingRecord& now) { return now.position_ms; });
}

}  // namespace

bool seek_pending(const EngineState& state) { return state.held_position_ms().has_value(); }

void rebase_position(EngineState& state, std::uint32_t position_ms) {
  state.set_held_position_ms(std::nullopt);
  state.set_stream_start_ms(position_ms);
  // Without the restart, frames read before the rebase would be counted again from the new start.
  state.with_current_stream([](std::shared_ptr<PcmFeed>& feed) {
    if (feed) feed->restart_count();
  });
  state.with_now_playing([&](NowPlayingRecord& now) { now.position_ms = position_ms; });
}

void report_position(EngineState& state, std::uint32_t position_ms, std::uint64_t generation) {
  if (!seek_pending(state)) {
    state.with_now_playing([&](NowPlayingRecord& now) { now.position_ms = position_ms; });
    return;
  }
  // With a target held, a report of an older generation changes nothing.
  if (generation == state.generation()) rebase_position(state, position_ms);
}

std::uint32_t playback_position(EngineState& state) {
  return position_after(state, [](const PcmFeed& feed) { return feed.frames_read.load(); });
}

std::uint32_t position_when_seek_asked(EngineState& state) {
  return position_after(state, [](const PcmFeed& feed) { return feed.frames_read_before_hold(); });
}

std::uint32_t relative_seek_target(std::int64_t offset_ms, std::uint32_t base_ms, std::uint32_t duration_ms,
                                   std::uint32_t end_margin_ms) {
  constexpr std::int64_t kMaxOffset = std::numeric_limits<std::int64_t>::max();
  // Guards only the positive overflow; base is at most 2^32 - 1, so even kMin plus base stays in
  // range.
  const std::int64_t target = offset_ms > kMaxOffset - base_ms ? kMaxOffset : offset_ms + base_ms;
  const std::uint64_t from_start = target > 0 ? static_cast<std::uint64_t>(target) : 0;
  // Duration 12000 and margin 2000 with target 15000: 15000 > 10000, so the seek lands at 10000.
  if (duration_ms > end_margin_ms && from_start > duration_ms - end_margin_ms) return duration_ms - end_margin_ms;
  if (duration_ms != 0 && target > duration_ms) return duration_ms;
  return static_cast<std::uint32_t>(std::min(from_start, kMaxMs));
}

NowPlayingRecord now_playing_snapshot(EngineState& state) {
  NowPlayingRecord copy = state.now_playing();
  // While a seek is pending, the stored position, set to the held target, is kept rather than the
  // read count.
  if (!seek_pending(state)) copy.position_ms = playback_position(state);
  return copy;
}

}  // namespace qs
