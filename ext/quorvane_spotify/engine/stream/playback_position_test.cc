/*
 * Table-driven tests of the seek clamp, the read-based position, the rebase, the generation check
 * on reports and the now-playing snapshot. Stream builds an EngineState with one feed whose start,
 * frame count and optional rate each case chooses, and whose stored position is 777. Each loop
 * case starts from a new state, and SCOPED_TRACE tags a failure with its inputs.
 */
#include "engine/stream/playback_position.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace qs {
namespace {

constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinI64 = std::numeric_limits<std::int64_t>::min();

// landing is the value relative_seek_target must return for offset, base and duration with a 2000
// ms margin.
struct SeekCase {
  std::int64_t offset;
  std::uint32_t base, duration, landing;
};

// Worked examples: 10000 from 5000 in 12000 is 15000, past 10000, so 10000; kMaxI64 from 10
// saturates, then lands on 60000 - 2000 = 58000; kMinI64 from 4294967295 is negative, so 0.
const SeekCase kSeekCases[] = {
    {10000, 5000, 12000, 10000},       // never in the last 2000 ms
    {10000, 9000, 12000, 10000},
    {-60000, 5000, 12000, 0},          // never before 0
    {5000, 0, 1500, 1500},             // a short item: capped at its end
    {5000, 7000, 0, 12000},            // duration unknown: uncapped
    {1, 0, 2000, 1},                   // 2000 is not longer than the margin
    {2001, 0, 2000, 2000},
    {2, 0, 2001, 1},                   // 2001 is: at most 1
    {0, 0, 2001, 0},
    {-1, 0, 0, 0},
    {4294967295, 1, 0, 4294967295},    // past 32 bits: saturates, never wraps
    {kMaxI64, 4294967295, 0, 4294967295},
    {kMaxI64, 10, 60000, 58000},
    {kMinI64, 4294967295, 60000, 0},
};

// Every case uses the same 2000 ms end margin, which the comments in kSeekCases assume.
TEST(RelativeSeekTarget, LandsInsideTheItem) {
  for (const SeekCase& c : kSeekCases) {
    SCOPED_TRACE(testing::Message() << c.offset << " from " << c.base << " in " << c.duration);
    EXPECT_EQ(relative_seek_target(c.offset, c.base, c.duration, 2000), c.landing);
  }
}

// A stream opened at `start_ms` of which `frames` have been read.
struct Stream {
  Stream(std::uint32_t start_ms, std::uint64_t frames, std::optional<std::uint32_t> rate) {
    std::shared_ptr<PcmFeed> feed = PcmFeed::create();
    if (rate) feed->set_format(2, *rate);
    feed->frames_read.store(frames);
    state.set_current_stream(feed);
    state.set_stream_start_ms(start_ms);
    // 777 is the stored position that the cases without a usable rate expect back.
    state.with_now_playing([](NowPlayingRecord& now) { now.position_ms = 777; });
  }
  EngineState state;
};

struct PositionCase {
  std::uint32_t start;
  std::uint64_t frames;
  std::optional<std::uint32_t> rate;
  std::uint32_t position;
};

// 441 frames at 44100 Hz is 10 ms, so 5000 + 10 = 5010; a start of 4294967000 plus 1000 ms and a
// maximal frame count both clamp to 4294967295.
const PositionCase kPositionCases[] = {
    {0, 44100, 44100, 1000},
    {5000, 44099, 44100, 5999},      // rounded down
    {5000, 441, 44100, 5010},
    {1000, 48000, 48000, 2000},
    {4294967000, 44100, 44100, 4294967295},                      // the sum saturates
    {0, std::numeric_limits<std::uint64_t>::max(), 44100, 4294967295},  // so does the quotient
    {0, 44100, std::nullopt, 777},   // no format: the stored position
    {0, 44100, 0, 777},              // no rate: likewise
};

TEST(PlaybackPosition, CountsTheFramesReadSinceTheLastRebase) {
  for (const PositionCase& c : kPositionCases) {
    SCOPED_TRACE(testing::Message() << c.start << " + " << c.frames << " frames");
    Stream stream(c.start, c.frames, c.rate);
    EXPECT_EQ(playback_position(stream.state), c.position);
  }
  // With no stream at all, the stored position comes back unchanged.
  EngineState without_stream;
  without_stream.with_now_playing([](NowPlayingRecord& now) { now.position_ms = 42; });
  EXPECT_EQ(playback_position(without_stream), 42u);
}

TEST(PlaybackPosition, ARebaseRestartsTheCountAndLetsReadsThrough) {
  Stream stream(1000, 44100 * 3, 44100);
  std::shared_ptr<PcmFeed> feed = stream.state.current_stream();
  // Turned on first so that the final checks show the rebase turning it off again.
  feed->discard.store(true);
  stream.state.set_held_position_ms(30000);
  rebase_position(stream.state, 30500);
  EXPECT_FALSE(seek_pending(stream.state));
  EXPECT_EQ(stream.state.stream_start_ms(), 30500u);
  EXPECT_EQ(feed->frames_read.load(), 0u);
  EXPECT_FALSE(feed->discard.load());
  EXPECT_EQ(stream.state.now_playing().position_ms, 30500u);
}

struct ReportCase {
  const char* name;
  std::optional<std::uint32_t> held;
  std::uint32_t reported;
  bool of_the_seek;  // the report carries the generation of the last seek
  std::optional<std::uint32_t> held_after;
  std::uint32_t position_after;  // the now-playing position
};

const ReportCase kReportCases[] = {
    {"no seek pending: the report is the position", std::nullopt, 4000, false, std::nullopt, 4000},
    {"the seek's own report confirms it", 10000, 13000, true, std::nullopt, 13000},
    {"wherever it landed", 10000, 400, true, std::nullopt, 400},
    {"a report from before the seek does not, however near", 10000, 10000, false, 10000, 10000},
    {"nor one further off", 10000, 6999, false, 10000, 10000},
};

TEST(ReportPosition, ConfirmsAPendingSeekOnlyWithTheSeeksGeneration) {
  for (const ReportCase& c : kReportCases) {
    SCOPED_TRACE(c.name);
    EngineState state;
    // Two generations: before is the older one, and seek is current, since it was made last.
    const std::uint64_t before = state.new_generation();
    const std::uint64_t seek = state.new_generation();
    state.set_held_position_ms(c.held);
    // The stored position starts at the held target, so a dropped report leaves 10000 in place.
    state.with_now_playing([&](NowPlayingRecord& now) { now.position_ms = c.held.value_or(0); });
    report_position(state, c.reported, c.of_the_seek ? seek : before);
    EXPECT_EQ(state.held_position_ms(), c.held_after);
    EXPECT_EQ(state.now_playing().position_ms, c.position_after);
  }
}

TEST(NowPlayingSnapshot, FollowsTheReadsUnlessASeekIsPending) {
  Stream stream(2000, 44100 / 2, 44100);
  stream.state.with_now_playing([](NowPlayingRecord& now) {
    now.uri = "spotify:track:x";
    now.state = "playing";
    now.duration_ms = 90000;
  });
  NowPlayingRecord snapshot = now_playing_snapshot(stream.state);
  EXPECT_EQ(snapshot.uri, "spotify:track:x");
  EXPECT_EQ(snapshot.state, "playing");
  EXPECT_EQ(snapshot.duration_ms, 90000u);
  // 22050 frames at 44100 Hz is 500 ms; added to the start of 2000 that gives 2500.
  EXPECT_EQ(snapshot.position_ms, 2500u);

  // With a target held, the snapshot keeps the stored 60000 rather than the read-based 2500.
  stream.state.set_held_position_ms(60000);
  stream.state.with_now_playing([](NowPlayingRecord& now) { now.position_ms = 60000; });
  EXPECT_EQ(now_playing_snapshot(stream.state).position_ms, 60000u);
}

}  // namespace
}  // namespace qs
