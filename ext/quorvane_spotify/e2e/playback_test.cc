// Playing the helper's tone track through the library's exports: the samples'
// rate, channels, frequencies and level, the now-playing state, a seek while
// the file is still downloading, the end of the stream, and play going on
// after the access point dropped the connection. (A content server that goes
// down: outage_test.cc.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "e2e_world.h"
#include "stream_reader.h"
#include "fake_world/tone_file.h"

namespace qs::e2e {
namespace {

constexpr int kRate = 44100;

struct Window {
  double frequency = 0;  // from the left channel's zero crossings
  float peak = 0;        // the largest magnitude on either channel
  bool channels_equal = true;
};

// The tone of frames [first, first + count) of interleaved stereo samples.
Window analyse(const std::vector<float>& samples, std::int64_t first, std::int64_t count) {
  Window window;
  int crossings = 0;
  for (std::int64_t frame = first; frame < first + count; ++frame) {
    const float left = samples[static_cast<std::size_t>(2 * frame)];
    const float right = samples[static_cast<std::size_t>(2 * frame + 1)];
    window.peak = std::max({window.peak, std::fabs(left), std::fabs(right)});
    window.channels_equal = window.channels_equal && std::fabs(left - right) < 1e-3f;
    if (frame > first && (samples[static_cast<std::size_t>(2 * frame - 2)] < 0) != (left < 0)) ++crossings;
  }
  window.frequency = crossings * static_cast<double>(kRate) / (2.0 * static_cast<double>(count));
  return window;
}

// The second of the track whose tone `frequency` is (within 2 %), or -1.
int second_of(double frequency) {
  for (int second = 0; second < 12; ++second) {
    if (std::fabs(frequency - world::tone_frequency(second)) < 0.02 * world::tone_frequency(second)) return second;
  }
  return -1;
}

// The level every tone must arrive at: the source's 0.5 lowered by the -6 dB track gain.
const float kExpectedPeak = world::kToneAmplitude * static_cast<float>(std::pow(10.0, world::kTrackGainDb / 20.0));

TEST(EndToEndPlayback, PlaysTheToneFileSeeksAndEnds) {
  E2eWorld world;
  ASSERT_TRUE(world.log_in()) << world.log();
  // The content server trickles the file, so that the seek comes mid-download.
  ASSERT_EQ(world.helper.act("cdn-rate 8192"), "ok");
  const std::string uri = tone_uri();
  const std::int64_t handle = QS(qs_open)(uri.c_str(), 0);
  ASSERT_GT(handle, 0) << world.log();
  EXPECT_EQ(QS(qs_stream_finished)(handle), 0);

  // The first 1.5 s: second 0's tone at the lowered level, then second 1's.
  Reader reader(handle);
  ASSERT_TRUE(reader.read(kRate * 3 / 2)) << world.log();
  const Window first = analyse(reader.samples, kRate / 8, kRate / 4);
  EXPECT_EQ(second_of(first.frequency), 0) << first.frequency;
  EXPECT_NEAR(first.peak, kExpectedPeak, 0.03f * kExpectedPeak);
  EXPECT_TRUE(first.channels_equal);
  const Window next = analyse(reader.samples, kRate + kRate / 8, kRate / 4);
  EXPECT_EQ(second_of(next.frequency), 1) << next.frequency;
  EXPECT_NEAR(next.peak, kExpectedPeak, 0.03f * kExpectedPeak);

  // The title comes from a metadata query of its own, beside the playback;
  // the state from the player's event, which the engine takes in on its own
  // thread, however soon the audio came.
  nlohmann::json now;
  ASSERT_TRUE(E2eWorld::eventually([&] {
    now = E2eWorld::json(QS(qs_now_playing)());
    return now.is_object() && now.value("title", "") == "Tone Study" && now.value("state", "") == "playing";
  })) << now;
  EXPECT_EQ(now.value("uri", ""), uri) << now;
  EXPECT_EQ(take(QS(qs_stream_get)(handle, "uri")), uri);
  EXPECT_EQ(take(QS(qs_stream_get)(handle, "state")), "ok");
  // The position follows what was read, give or take what the feed holds.
  const double position_ms = now.value("position", -1.0);
  EXPECT_NEAR(position_ms, 1500.0, 1000.0) << now;

  // Seek while the download goes on, past what the old position can still
  // bring: an absolute seek leaves the feed, so up to its 2 s beyond the 1.5 s
  // read (up to second 3's tone) may be heard first. Second 6's tone follows.
  QS(qs_control)("seek", 6000);
  const std::int64_t before_seek = reader.frames();
  int seconds_after = -1;
  ASSERT_TRUE(E2eWorld::eventually([&] {
    if (!reader.read(kRate / 4)) return true;
    seconds_after = second_of(analyse(reader.samples, reader.frames() - kRate / 8, kRate / 8).frequency);
    return seconds_after == 6;
  })) << world.log();
  EXPECT_EQ(seconds_after, 6);
  // The old position played on no longer than the feed held: seconds 4 and 5
  // were skipped (played through, second 6 would have come 4.5 s later).
  const std::int64_t at_six = reader.frames();
  EXPECT_LT(at_six - before_seek, 3 * kRate) << "the old position played on too long";

  // The rest drains, then the stream reads -1 and is finished.
  ASSERT_TRUE(reader.drain()) << world.log();
  // From second 6's tone on (found within its first quarter second), the rest of the track.
  EXPECT_NEAR(static_cast<double>(reader.frames() - at_six), 3.875 * kRate, 0.5 * kRate);
  EXPECT_EQ(QS(qs_read_pcm)(handle, reader.samples.data(), 1), -1);
  EXPECT_EQ(QS(qs_stream_finished)(handle), 1);
  QS(qs_stream_close)(handle);
}

TEST(EndToEndPlayback, PlayGoesOnAfterTheAccessPointDropsTheConnection) {
  E2eWorld world;
  ASSERT_TRUE(world.log_in()) << world.log();
  const std::string uri = tone_uri();
  const std::int64_t handle = QS(qs_open)(uri.c_str(), 0);
  ASSERT_GT(handle, 0) << world.log();
  Reader reader(handle);
  ASSERT_TRUE(reader.read(kRate * 2)) << world.log();

  EXPECT_EQ(world.helper.act("drop"), "dropped 1");
  // The next command that needs the session finds it lost and connects anew;
  // the stream keeps its handle and goes on from where it was: second 2's
  // tone, not the start again.
  // (The session notices the reset a moment after the drop: until then the
  // relative seek by 0 finds it usable and only seeks in place.)
  ASSERT_TRUE(E2eWorld::eventually([&] {
    QS(qs_control)("seekrel", 0);
    return world.helper.record()["relay_accepted"] == 2;
  })) << world.log();
  ASSERT_TRUE(E2eWorld::wait_for_status("ok")) << world.log();
  ASSERT_TRUE(reader.read(kRate / 2)) << world.log();
  const Window resumed = analyse(reader.samples, reader.frames() - kRate / 4, kRate / 4);
  EXPECT_GE(second_of(resumed.frequency), 2) << resumed.frequency << world.log();
  EXPECT_LE(second_of(resumed.frequency), 4) << resumed.frequency;
  EXPECT_NEAR(resumed.peak, kExpectedPeak, 0.03f * kExpectedPeak);

  QS(qs_logout)();
  EXPECT_TRUE(E2eWorld::wait_for_status("loggedout")) << world.log();
}

// The now-playing record's state word.
std::string now_playing_state() { return E2eWorld::json(QS(qs_now_playing)()).value("state", ""); }

// qs_control reads its word as written: a near miss reaches the engine and is
// ignored there, the five words act.
TEST(EndToEndPlayback, ControlTakesOnlyItsFiveWords) {
  E2eWorld world;
  ASSERT_TRUE(world.log_in()) << world.log();
  const std::int64_t handle = QS(qs_open)(tone_uri().c_str(), 0);
  ASSERT_GT(handle, 0) << world.log();
  ASSERT_TRUE(E2eWorld::eventually([] { return now_playing_state() == "playing"; })) << world.log();
  Reader reader(handle);

  for (const char* word : {"Pause", "pause ", "STOP", " stop", "seek\t", "seekrel ", "Play", "", "rewind"}) {
    QS(qs_control)(word, 6000);
  }
  // A round trip queued behind them: once it answers, they have been handled.
  EXPECT_TRUE(E2eWorld::json(QS(qs_search)("tone", 1)).is_array());
  // More than the feed holds (2 s) still comes, from where the stream was: no
  // stop, no seek to 6 s.
  ASSERT_TRUE(reader.read(kRate * 3)) << world.log();
  const nlohmann::json now = E2eWorld::json(QS(qs_now_playing)());
  EXPECT_EQ(now.value("state", ""), "playing") << now;
  EXPECT_LT(now.value("position", 0.0), 5500.0) << now;

  // The host goes on reading, as it does: a player whose feed is full takes
  // its next command only once the host has read.
  const auto reading_until = [&reader](const char* state) {
    return E2eWorld::eventually([&] {
      reader.read(1024, Milliseconds(20));
      return now_playing_state() == state;
    });
  };
  QS(qs_control)("pause", 0);
  EXPECT_TRUE(reading_until("paused")) << world.log();
  QS(qs_control)("play", 0);
  EXPECT_TRUE(reading_until("playing")) << world.log();
  QS(qs_control)("stop", 0);
  ASSERT_TRUE(reader.drain()) << world.log();
  EXPECT_EQ(QS(qs_stream_finished)(handle), 1);
  QS(qs_stream_close)(handle);
}

}  // namespace
}  // namespace qs::e2e
