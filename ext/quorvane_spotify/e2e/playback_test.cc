// Playing the helper's tone track through the library's exports: the samples'
// rate, channels, frequencies and level, the now-playing state, a seek while
// the file is still downloading, the end of the stream, and play going on
// after the access point dropped the connection. (A content server that goes
// down: outage_test.cc.)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cpu_share_watch.h"
#include "e2e_world.h"
#include "fake_world/tone_file.h"
#include "file_decode.h"
#include "reference_track.h"
#include "stream_reader.h"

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

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// The tone track over hiss, `seconds` long, as dense as music (or as a
// stream of 350 kbit/s, over noise); its content server's rate `times` the
// track's bytes a second.
struct MusicLikeTrack {
  MusicLikeTrack(int seconds, double times, Tones tones = Tones::kOverHiss)
      : world(seconds, ContentServer::kHttp1, tones) {
    const std::string ogg = world.helper.endpoints().value("tone_ogg", "");
    const auto size = static_cast<double>(std::filesystem::file_size(ogg));
    link_rate = static_cast<std::uint64_t>(times * size / seconds);
    link = "cdn-rate " + std::to_string(link_rate);
    bandwidth = "cdn-bandwidth " + std::to_string(link_rate);
  }
  // How long the link takes for `bytes`.
  Milliseconds link_time(std::uint64_t bytes) const { return Milliseconds(bytes * 1000 / link_rate); }

  E2eWorld world;
  std::uint64_t link_rate = 0;  // bytes a second
  std::string link;       // each answer at that rate
  std::string bandwidth;  // every answer sharing it
};

// What a host playing in real time may miss on a test machine whose throttled
// content server falls behind its rate: a period of its callback, stretched
// by the machine's load as the test measures it (CpuShareWatch). A player
// that waits for bytes it has makes gaps of 0.8 s and more.
constexpr Milliseconds kLoadedMachinesGap{100};

// A host that plays the track in real time hears no gap on a link 2.8 times
// the track's rate, whatever sizes the download's requests take (run after
// run): the player decodes every byte that has come before it waits.
TEST(EndToEndRealTime, ALinkOfTwoPointEightTimesTheTracksRatePlaysWithoutAGap) {
  const CpuShareWatch machine;
  MusicLikeTrack track(16, 2.8);
  E2eWorld& world = track.world;
  ASSERT_TRUE(world.log_in()) << world.log();
  ASSERT_EQ(world.helper.act(track.link), "ok");
  for (int run = 0; run < 2; ++run) {
    const std::int64_t handle = QS(qs_open)(tone_uri().c_str(), 0);
    ASSERT_GT(handle, 0) << world.log();
    RealTimeHost host(handle);
    ASSERT_TRUE(host.play(Milliseconds(40000))) << world.log();
    ::testing::Test::RecordProperty("longest_gap_ms_" + std::to_string(run),
                                    static_cast<int>(host.longest_gap().count()));
    EXPECT_LE(host.longest_gap(), machine.stretched(kLoadedMachinesGap)) << "run " << run << world.log();
    EXPECT_EQ(host.frames(), 16 * RealTimeHost::kRate) << "run " << run << world.log();
    QS(qs_stream_close)(handle);
  }
}

// The load leaves the first 128 KiB in hand, some 6 s of the track; the
// download's first request after it meets a 3 s outage. A host that plays in
// real time hears no gap.
TEST(EndToEndRealTime, AThreeSecondOutageWithFiveSecondsInHandPlaysWithoutAGap) {
  const CpuShareWatch machine;
  MusicLikeTrack track(9, 2.8);
  E2eWorld& world = track.world;
  ASSERT_TRUE(world.log_in()) << world.log();
  ASSERT_EQ(world.helper.act(track.link), "ok");
  ASSERT_EQ(world.helper.act("cdn-outage 503 3000 3"), "ok");
  const std::int64_t handle = QS(qs_open)(tone_uri().c_str(), 0);
  ASSERT_GT(handle, 0) << world.log();
  RealTimeHost host(handle);
  ASSERT_TRUE(host.play(Milliseconds(30000))) << world.log();
  ::testing::Test::RecordProperty("longest_gap_ms", static_cast<int>(host.longest_gap().count()));
  ::testing::Test::RecordProperty("worst_cpu_share_percent", static_cast<int>(100 * machine.worst_share()));
  EXPECT_LE(host.longest_gap(), machine.stretched(kLoadedMachinesGap)) << world.log();
  EXPECT_EQ(host.frames(), 9 * RealTimeHost::kRate) << world.log();
  EXPECT_GT(world.helper.record()["cdn_refused"].get<int>(), 0) << "the outage met no request";
  QS(qs_stream_close)(handle);
}

// The tone track read in real time over a link 1.5 times its rate; from 4 s
// in, the content server takes requests and answers none for 9 s. The
// reader starves, but the server serves again well before its limit: the
// download asks again at least every 2 s, and the track plays to its end,
// sample for sample.
TEST(EndToEndRealTime, ANineSecondSilenceFromFourSecondsInIsRiddenOut) {
  const CpuShareWatch machine;
  MusicLikeTrack track(30, 1.5);
  E2eWorld& world = track.world;
  ASSERT_TRUE(world.log_in()) << world.log();
  const ReferenceTrack reference(as_delivered(decode_file(world.helper.endpoints().value("tone_ogg", "")).samples));
  ASSERT_EQ(world.helper.act(track.link), "ok");
  const std::int64_t handle = QS(qs_open)(tone_uri().c_str(), 0);
  ASSERT_GT(handle, 0) << world.log();
  RealTimeHost host(handle);
  host.play_for(Milliseconds(4000));
  ASSERT_EQ(world.helper.act("cdn-outage silent 9000"), "ok");
  ASSERT_TRUE(host.play(Milliseconds(60000))) << world.log();
  ::testing::Test::RecordProperty("longest_gap_ms", static_cast<int>(host.longest_gap().count()));
  ::testing::Test::RecordProperty("worst_cpu_share_percent", static_cast<int>(100 * machine.worst_share()));
  EXPECT_EQ(take(QS(qs_stream_get)(handle, "state")), "finished") << world.log();
  const std::optional<std::int64_t> differs = reference.first_difference(host.samples);
  EXPECT_FALSE(differs) << "frame " << *differs << " of " << host.frames();
  QS(qs_stream_close)(handle);
}

// The download runs ahead on a link 1.24 times the track's rate (each answer
// at that rate, or all of them sharing it) until a host starts playing in real
// time after `host_starts_after`; a second later the path to the content
// server dies for 4 s. The host hears no gap.
void play_through_a_four_second_dead_path(Milliseconds host_starts_after, bool shared_link) {
  const CpuShareWatch machine;
  MusicLikeTrack track(24, 1.24);
  E2eWorld& world = track.world;
  ASSERT_TRUE(world.log_in()) << world.log();
  ASSERT_EQ(world.helper.act(shared_link ? track.bandwidth : track.link), "ok");
  const std::int64_t handle = QS(qs_open)(tone_uri().c_str(), 0);
  ASSERT_GT(handle, 0) << world.log();
  // What came meanwhile is in hand.
  std::this_thread::sleep_for(host_starts_after);
  RealTimeHost host(handle);
  host.play_for(Milliseconds(1000));
  ASSERT_EQ(world.helper.act("cdn-outage silent 4000"), "ok");
  ASSERT_TRUE(host.play(Milliseconds(60000))) << world.log();
  ::testing::Test::RecordProperty("longest_gap_ms", static_cast<int>(host.longest_gap().count()));
  ::testing::Test::RecordProperty("worst_cpu_share_percent", static_cast<int>(100 * machine.worst_share()));
  EXPECT_LE(host.longest_gap(), machine.stretched(kLoadedMachinesGap)) << world.log();
  EXPECT_EQ(host.frames(), 24 * RealTimeHost::kRate) << world.log();
  QS(qs_stream_close)(handle);
}

// About 8 s of audio in hand: a new try goes out at least every 2 s, so the
// path's return is used at once.
TEST(EndToEndRealTime, AFourSecondDeadPathWithEightSecondsInHandPlaysWithoutAGap) {
  play_through_a_four_second_dead_path(Milliseconds(6500), false);
}

// About 5.5 s in hand: the tries answer to when the audio in hand runs out, so
// the path's return, 1.5 s before it does, is used before it does.
TEST(EndToEndRealTime, AFourSecondDeadPathWithFiveAndAHalfSecondsInHandPlaysWithoutAGap) {
  play_through_a_four_second_dead_path(Milliseconds(4200), true);
}

// The feed's audio after an absolute seek: up to 2 s of the old position's.
constexpr Milliseconds kFeed{2000};
// The download asks a silent server again at least this often.
constexpr Milliseconds kBackOffCap{2000};
// What a loaded test machine adds to the decoder's search of a seek.
constexpr Milliseconds kLoadedMachinesSearch{500};

// Where the audio after a seek lands: the frames of `host` from `first` on
// go on with the track from `played_to` (the feed's), then begin the track's
// audio near `target`. Gives the landing's index in the host's frames.
std::optional<std::int64_t> landing_index(const RealTimeHost& host, const ReferenceTrack& track, std::int64_t first,
                                          std::int64_t played_to, std::int64_t target, std::int64_t packet) {
  std::int64_t old = 0;
  while (first + old < host.frames() && track.matches_at(host.samples, first + old, 1, played_to + old)) ++old;
  const std::vector<float> after(host.samples.begin() + 2 * (first + old), host.samples.end());
  if (!track.landing(after, target, packet)) return std::nullopt;
  return first + old;
}

// A seek 34.5 s on at 5.5 s of audio, on a link 1.24 times the track's rate:
// the read-ahead left behind stops, and the decoder's search reads only what
// it looks at, each look asked at once at the least request and read as its
// pieces come. The search looks at one place after another, several of them
// a piece or two of the link (16 KiB every 0.53 s) beyond their first, so the
// target is heard within the feed's 2 s and two least requests' time on the
// link of the seek; or, when the seek is posted 2 s into a 9 s silence,
// within the back-off's cap (the next try) and that of the silence's end; a
// loaded machine's half a second besides, for the decoder's search.
struct SeekForwardCase {
  const char* name;
  bool in_a_silence;
};
const SeekForwardCase kSeekForwardCases[] = {{"OnAFreeLink", false}, {"InsideANineSecondSilence", true}};
void PrintTo(const SeekForwardCase& c, std::ostream* out) { *out << c.name; }

class EndToEndSeekForward : public ::testing::TestWithParam<SeekForwardCase> {};

TEST_P(EndToEndSeekForward, IsHeardWithinTheFeedAndTwoLeastRequests) {
  const SeekForwardCase& c = GetParam();
  constexpr std::int64_t kTargetMs = 40000;
  MusicLikeTrack music(60, 1.24);
  E2eWorld& world = music.world;
  ASSERT_TRUE(world.log_in()) << world.log();
  const FileDecode decode = decode_file(world.helper.endpoints().value("tone_ogg", ""));
  const ReferenceTrack track(as_delivered(decode.samples));
  ASSERT_EQ(world.helper.act(music.link), "ok");
  const std::int64_t handle = QS(qs_open)(tone_uri().c_str(), 0);
  ASSERT_GT(handle, 0) << world.log();
  RealTimeHost host(handle);
  ASSERT_TRUE(E2eWorld::eventually([&] {
    host.play_for(Milliseconds(100));
    return host.frames() >= 5500 * RealTimeHost::kRate / 1000;
  })) << world.log();
  std::chrono::steady_clock::time_point counted_from;
  if (c.in_a_silence) {
    ASSERT_EQ(world.helper.act("cdn-outage silent 9000"), "ok");
    // The silence begins with its first request, which the helper logs as it comes.
    ASSERT_TRUE(E2eWorld::eventually([&] {
      host.play_for(Milliseconds(100));
      return world.helper.record()["cdn_refused"].get<int>() > 0;
    })) << world.log();
    const auto began = std::chrono::steady_clock::now();
    host.play_for(Milliseconds(2000));
    counted_from = began + Milliseconds(9000);
  }
  const std::int64_t before = host.frames();
  QS(qs_control)("seek", kTargetMs);
  if (!c.in_a_silence) counted_from = std::chrono::steady_clock::now();
  ASSERT_TRUE(E2eWorld::eventually(
      [&] {
        host.play_for(Milliseconds(200));
        return landing_index(host, track, before, before, kTargetMs * RealTimeHost::kRate / 1000,
                             decode.largest_packet)
            .has_value();
      },
      Milliseconds(60000)))
      << world.log();
  const std::int64_t landing =
      *landing_index(host, track, before, before, kTargetMs * RealTimeHost::kRate / 1000, decode.largest_packet);
  const auto heard = std::chrono::duration_cast<Milliseconds>(*host.heard_at(landing) - counted_from);
  const Milliseconds bound =
      (c.in_a_silence ? kBackOffCap : kFeed) + 2 * music.link_time(65536) + kLoadedMachinesSearch;
  ::testing::Test::RecordProperty("target_heard_ms", static_cast<int>(heard.count()));
  ::testing::Test::RecordProperty("bound_ms", static_cast<int>(bound.count()));
  EXPECT_LE(heard, bound) << world.log();
  QS(qs_stream_close)(handle);
}

INSTANTIATE_TEST_SUITE_P(Seeks, EndToEndSeekForward, ::testing::ValuesIn(kSeekForwardCases),
                         [](const ::testing::TestParamInfo<SeekForwardCase>& row) {
                           return std::string(row.param.name);
                         });

// A listener pauses at 5 s of a dense track on a link 1.24 times its rate, the
// content server falls silent for 9 s, and the listener plays again 1 s
// into it: the audio in hand runs out in the silence, and once the silence
// is over the download catches up as its bytes come, so no other stretch
// of silence follows.
TEST(EndToEndRealTime, PlayIntoANineSecondSilenceLeavesNoGapButTheFirst) {
  const CpuShareWatch machine;
  MusicLikeTrack music(60, 1.24, Tones::kOverNoise);
  E2eWorld& world = music.world;
  ASSERT_TRUE(world.log_in()) << world.log();
  const ReferenceTrack track(as_delivered(decode_file(world.helper.endpoints().value("tone_ogg", "")).samples));
  ASSERT_EQ(world.helper.act(music.bandwidth), "ok");
  const std::int64_t handle = QS(qs_open)(tone_uri().c_str(), 0);
  ASSERT_GT(handle, 0) << world.log();
  RealTimeHost host(handle);
  ASSERT_TRUE(E2eWorld::eventually([&] {
    host.play_for(Milliseconds(100));
    return host.frames() >= 5 * RealTimeHost::kRate;
  })) << world.log();
  QS(qs_control)("pause", 0);
  ASSERT_TRUE(E2eWorld::eventually([&] {
    host.play_for(Milliseconds(100));
    return E2eWorld::json(QS(qs_now_playing)()).value("state", "") == "paused";
  })) << world.log();
  ASSERT_EQ(world.helper.act("cdn-outage silent 9000"), "ok");
  // Paused, nothing reads: the silence begins with the download's next request.
  ASSERT_TRUE(E2eWorld::eventually([&] {
    host.play_for(Milliseconds(100));
    return world.helper.record()["cdn_refused"].get<int>() > 0;
  })) << world.log();
  const auto silence_ends = std::chrono::steady_clock::now() + Milliseconds(9000);
  host.play_for(Milliseconds(1000));
  QS(qs_control)("play", 0);
  ASSERT_TRUE(host.play(Milliseconds(90000))) << world.log();
  EXPECT_EQ(take(QS(qs_stream_get)(handle, "state")), "finished") << world.log();
  const std::optional<std::int64_t> differs = track.first_difference(host.samples);
  EXPECT_FALSE(differs) << "frame " << *differs << " of " << host.frames();
  // The first stretch that lasts past the silence's end, and any after it.
  int after_the_first = 0;
  bool first_seen = false;
  Milliseconds first_length{0};
  for (const RealTimeHost::Gap& gap : host.gaps()) {
    if (gap.began + gap.length <= silence_ends) continue;
    if (!first_seen) {
      first_seen = true;
      first_length = gap.length;
    } else if (gap.length > machine.stretched(kLoadedMachinesGap)) {
      ++after_the_first;
    }
  }
  ::testing::Test::RecordProperty("first_gap_ms", static_cast<int>(first_length.count()));
  ::testing::Test::RecordProperty("gaps_after_it", after_the_first);
  EXPECT_EQ(after_the_first, 0) << world.log();
  QS(qs_stream_close)(handle);
}

// The link drops to a sixth of its rate (1.24 times the dense track's) for
// 8 s, 6 s into the track: the audio in hand and the bytes that come during
// the dip are heard as they come, so the silence lasts no longer than the
// dip forces, half a second besides: its length less what was in hand and
// what came.
TEST(EndToEndRealTime, ADipToASixthOfTheRateCostsNoMoreSilenceThanItForces) {
  constexpr Milliseconds kDip{8000};
  constexpr Milliseconds kEvery{100};
  constexpr int kSeconds = 40;
  MusicLikeTrack music(kSeconds, 1.24, Tones::kOverNoise);
  E2eWorld& world = music.world;
  ASSERT_TRUE(world.log_in()) << world.log();
  ASSERT_EQ(world.helper.act(music.bandwidth), "ok");
  const std::int64_t handle = QS(qs_open)(tone_uri().c_str(), 0);
  ASSERT_GT(handle, 0) << world.log();
  RealTimeHost host(handle);
  ASSERT_TRUE(E2eWorld::eventually([&] {
    host.play_for(Milliseconds(100));
    return host.frames() >= 6 * RealTimeHost::kRate;
  })) << world.log();
  const std::uint64_t piece = music.link_rate / 6 * kEvery.count() / 1000;
  // What came before the dip, but the load's look at the file's end.
  const nlohmann::json before = world.helper.record();
  const auto file_size =
      static_cast<std::uint64_t>(std::filesystem::file_size(world.helper.endpoints().value("tone_ogg", ""))) + 167;
  std::uint64_t came = before["cdn_bytes_written"].get<std::uint64_t>();
  for (const auto& entry : before["cdn_log"]) {
    std::uint64_t first = 0;
    if (std::sscanf(entry[2].get<std::string>().c_str(), "bytes=%" SCNu64, &first) == 1 && first + 200000 > file_size) {
      came -= std::min(came, entry[4].get<std::uint64_t>());
    }
  }
  const std::int64_t played_before = host.frames();
  ASSERT_EQ(world.helper.act("cdn-trickle 0 " + std::to_string(kDip.count()) + " " + std::to_string(kEvery.count()) +
                             " " + std::to_string(piece)),
            "ok");
  const auto dip_began = std::chrono::steady_clock::now();
  ASSERT_TRUE(host.play(Milliseconds(90000))) << world.log();
  EXPECT_EQ(host.frames(), kSeconds * RealTimeHost::kRate) << world.log();
  const double rate = static_cast<double>(file_size) / kSeconds;  // the file's bytes a second
  const double in_hand_s = static_cast<double>(came) / rate - static_cast<double>(played_before) / RealTimeHost::kRate;
  const double dip_s = std::chrono::duration<double>(kDip).count();
  const double brought_s = dip_s * static_cast<double>(piece) * 1000.0 / static_cast<double>(kEvery.count()) / rate;
  const auto forced = Milliseconds(static_cast<std::int64_t>(1000 * std::max(0.0, dip_s - in_hand_s - brought_s)));
  Milliseconds silence{0};
  for (const RealTimeHost::Gap& gap : host.gaps()) {
    if (gap.began + gap.length > dip_began) silence += gap.length;
  }
  ::testing::Test::RecordProperty("in_hand_ms", static_cast<int>(in_hand_s * 1000));
  ::testing::Test::RecordProperty("forced_ms", static_cast<int>(forced.count()));
  ::testing::Test::RecordProperty("silence_ms", static_cast<int>(silence.count()));
  EXPECT_LE(silence, forced + Milliseconds(500)) << world.log();
  QS(qs_stream_close)(handle);
}

// Every answer of the content server comes 2.5 s late, as on a congested
// mobile link: the open waits for one, and the load's requests beyond it go
// out together and wait for one more, so the first audio comes before a
// third late answer could.
TEST(EndToEndRealTime, ATrackWhoseAnswersComeLateIsHeardAfterTwoOfThem) {
  constexpr Milliseconds kLate{2500};
  MusicLikeTrack music(20, 4.0);
  E2eWorld& world = music.world;
  ASSERT_TRUE(world.log_in()) << world.log();
  ASSERT_EQ(world.helper.act("cdn-delay " + std::to_string(kLate.count())), "ok");
  const auto opened = std::chrono::steady_clock::now();
  const std::int64_t handle = QS(qs_open)(tone_uri().c_str(), 0);
  ASSERT_GT(handle, 0) << world.log();
  Reader reader(handle);
  ASSERT_TRUE(reader.read(1, Milliseconds(30000))) << world.log();
  const std::int64_t first_audio_ms = elapsed_ms(opened);
  ::testing::Test::RecordProperty("first_audio_after_open_ms", static_cast<int>(first_audio_ms));
  EXPECT_LT(first_audio_ms, 3 * kLate.count()) << world.log();
  QS(qs_stream_close)(handle);
}

// How long the library waits for a reader's next bytes before it ends the
// track.
constexpr Milliseconds kReadersLimit{8000};

// The content server falls silent for 10 s while the track plays on a link a
// little faster than the track; once its audio ran out the host pauses, and
// plays again 2 s after the silence ended. No reader waited meanwhile, yet
// the download asked again at least once a spacing (2 s, longer where the
// link answers slowly): the play's reader is served, about a second after
// the play here, and always before its limit, where a download that held its
// silent try lost the track at it.
TEST(EndToEndRealTime, PlayAfterASilenceThatEndedWhilePausedBringsAudioAtOnce) {
  MusicLikeTrack track(30, 1.05);
  E2eWorld& world = track.world;
  ASSERT_TRUE(world.log_in()) << world.log();
  ASSERT_EQ(world.helper.act(track.link), "ok");
  const std::int64_t handle = QS(qs_open)(tone_uri().c_str(), 0);
  ASSERT_GT(handle, 0) << world.log();
  RealTimeHost host(handle);
  // Loaded, and playing.
  ASSERT_TRUE(E2eWorld::eventually([&] {
    host.play_for(Milliseconds(100));
    return host.frames() > 0;
  })) << world.log();
  ASSERT_EQ(world.helper.act("cdn-outage silent 10000"), "ok");
  // The silence begins with the next request, which the helper logs as it comes.
  const auto refused = [&] { return world.helper.record()["cdn_refused"].get<int>(); };
  ASSERT_TRUE(E2eWorld::eventually([&] {
    host.play_for(Milliseconds(100));
    return refused() > 0;
  })) << world.log();
  const auto silence_began = std::chrono::steady_clock::now();
  // Until the audio in hand has run out, within the silence.
  const Milliseconds gap_before = host.longest_gap();
  while (host.longest_gap() <= std::max(gap_before, Milliseconds(500)) &&
         std::chrono::steady_clock::now() < silence_began + Milliseconds(9000)) {
    host.play_for(Milliseconds(100));
  }
  ASSERT_GT(host.longest_gap(), std::max(gap_before, Milliseconds(500))) << "the audio in hand outlasted the silence";
  QS(qs_control)("pause", 0);
  ASSERT_TRUE(E2eWorld::eventually([] {
    return E2eWorld::json(QS(qs_now_playing)()).value("state", "") == "paused";
  })) << world.log();
  std::this_thread::sleep_until(silence_began + Milliseconds(10000 + 2000));
  QS(qs_control)("play", 0);
  const auto played = std::chrono::steady_clock::now();
  Reader reader(handle);
  ASSERT_TRUE(reader.read(1, Milliseconds(10000))) << world.log();
  const std::int64_t first_audio_ms = elapsed_ms(played);
  ::testing::Test::RecordProperty("first_audio_after_play_ms", static_cast<int>(first_audio_ms));
  EXPECT_LT(first_audio_ms, kReadersLimit.count()) << world.log();
  QS(qs_stream_close)(handle);
}

// Paused with audio in hand, the track's content server falls silent for five
// minutes: nobody listens, so its download asks ever more rarely (a try every
// 2 s would be 150). Played again once the server is back, the track is heard
// on without a stretch of silence longer than the feed's 2 s: the play's
// reader asks at once, not at the end of the long pause's back-off.
TEST(EndToEndPause, OnASilentServerAsksItRarelyAndThePlayAfterItGoesOn) {
  constexpr Milliseconds kSilence{300000};
  constexpr Milliseconds kFeed{2000};
  MusicLikeTrack track(30, 1.05);
  E2eWorld& world = track.world;
  ASSERT_TRUE(world.log_in()) << world.log();
  ASSERT_EQ(world.helper.act(track.link), "ok");
  const std::int64_t handle = QS(qs_open)(tone_uri().c_str(), 0);
  ASSERT_GT(handle, 0) << world.log();
  RealTimeHost host(handle);
  ASSERT_TRUE(E2eWorld::eventually([&] {
    host.play_for(Milliseconds(100));
    return host.frames() > 0;
  })) << world.log();
  host.play_for(Milliseconds(1000));
  QS(qs_control)("pause", 0);
  // The host plays on until the pause is heard, as an audio callback does: a
  // player whose feed is full meets the pause once the host reads.
  ASSERT_TRUE(E2eWorld::eventually([&] {
    host.play_for(Milliseconds(100));
    return E2eWorld::json(QS(qs_now_playing)()).value("state", "") == "paused";
  })) << E2eWorld::json(QS(qs_now_playing)()) << world.log();
  const auto requests = [&] { return world.helper.record()["cdn_requests"].get<int>(); };
  const int asked_before = requests();
  ASSERT_EQ(world.helper.act("cdn-outage silent " + std::to_string(kSilence.count())), "ok");
  const auto silence_began = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(silence_began + kSilence + Milliseconds(1000));
  const int asked = requests() - asked_before;
  ::testing::Test::RecordProperty("requests_while_paused", asked);
  EXPECT_LE(asked, 20) << world.helper.record();

  const std::size_t gaps_before = host.gaps().size();
  QS(qs_control)("play", 0);
  host.resume();
  host.play_for(Milliseconds(10000));
  Milliseconds longest{0};
  for (std::size_t i = gaps_before; i < host.gaps().size(); ++i) longest = std::max(longest, host.gaps()[i].length);
  ::testing::Test::RecordProperty("longest_gap_after_play_ms", static_cast<int>(longest.count()));
  EXPECT_LE(longest, kFeed) << world.log();
  EXPECT_FALSE(host.ended()) << world.log();
  QS(qs_stream_close)(handle);
}

// The sample at which the last Ogg page wholly within the first `bytes` of
// `ogg` ends (its granule position).
std::int64_t last_whole_page_end(const std::string& ogg, std::uint64_t bytes) {
  std::int64_t granule = 0;
  for (std::uint64_t at = 0; at + 27 <= ogg.size();) {
    const auto segments = static_cast<unsigned char>(ogg[at + 26]);
    std::uint64_t size = 27 + segments;
    for (std::uint64_t i = 0; i < segments; ++i) size += static_cast<unsigned char>(ogg[at + 27 + i]);
    if (at + size > bytes) break;
    std::memcpy(&granule, ogg.data() + at + 6, sizeof granule);
    at += size;
  }
  return granule;
}

// The download falls silent from the first request after the load: a host
// that reads as fast as audio comes hears the audio of every whole page of
// the load's 128 KiB (FFmpeg's Ogg reader takes a page whole).
TEST(EndToEndRealTime, AStarvedHostPlaysTheAudioOfEveryWholePageItHas) {
  MusicLikeTrack track(30, 1.0);
  E2eWorld& world = track.world;
  ASSERT_TRUE(world.log_in()) << world.log();
  ASSERT_EQ(world.helper.act("cdn-outage silent 60000 3"), "ok");
  std::ifstream file(world.helper.endpoints().value("tone_ogg", ""), std::ios::binary);
  const std::string ogg{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // The service's 167-byte header comes first.
  const std::int64_t in_hand = last_whole_page_end(ogg, 131072 - 167);
  const std::int64_t handle = QS(qs_open)(tone_uri().c_str(), 0);
  ASSERT_GT(handle, 0) << world.log();
  Reader reader(handle);
  reader.read(30 * RealTimeHost::kRate, Milliseconds(3000));
  ::testing::Test::RecordProperty("played_ms", static_cast<int>(reader.frames() * 1000 / RealTimeHost::kRate));
  EXPECT_GE(reader.frames(), in_hand);
  QS(qs_stream_close)(handle);
}

// The content server falls silent from the first request after the load;
// the host plays in real time, and 1 s after the audio stopped (the load's
// 128 KiB, some 5 s) seeks back to 2 s: the audio from there to the end of
// the bytes that came plays at once, sample for sample. The seek's wait for
// the bytes ahead is its own: silent for good, the track ends "unavailable"
// at the reader's limit (8 s) counted from the seek; silent for 12 s, past
// the end of the wait the track was in before the seek, the track plays to
// its end.
struct SeekBackCase {
  const char* name;
  const char* outage;
  const char* state;
};
const SeekBackCase kSeekBackCases[] = {{"SilentForGood", "cdn-outage silent 600000 3", "unavailable"},
                                       {"SilentForTwelveSeconds", "cdn-outage silent 12000 3", "finished"}};
void PrintTo(const SeekBackCase& c, std::ostream* out) { *out << c.name; }

class EndToEndSeekBackInAnOutage : public ::testing::TestWithParam<SeekBackCase> {};

TEST_P(EndToEndSeekBackInAnOutage, PlaysTheBytesThatCame) {
  const SeekBackCase& c = GetParam();
  constexpr std::int64_t kTargetMs = 2000;
  E2eWorld world(8, ContentServer::kHttp1, Tones::kOverHiss);
  ASSERT_TRUE(world.log_in()) << world.log();
  const FileDecode decode = decode_file(world.helper.endpoints().value("tone_ogg", ""));
  const ReferenceTrack track(as_delivered(decode.samples));
  ASSERT_EQ(world.helper.act(c.outage), "ok");
  const std::int64_t handle = QS(qs_open)(tone_uri().c_str(), 0);
  ASSERT_GT(handle, 0) << world.log();
  RealTimeHost host(handle);
  ASSERT_TRUE(host.play_until_quiet(Milliseconds(1000), Milliseconds(20000))) << world.log();
  const std::int64_t came = host.frames();
  ASSERT_LT(came, track.frames());
  ASSERT_TRUE(track.matches_at(host.samples, 0, came, 0)) << "the audio before the seek is not the track's";

  const auto sought = std::chrono::steady_clock::now();
  QS(qs_control)("seek", kTargetMs);
  ASSERT_TRUE(host.play(Milliseconds(40000))) << world.log();
  const std::int64_t ended_ms = elapsed_ms(sought);
  ::testing::Test::RecordProperty("ended_after_seek_ms", static_cast<int>(ended_ms));
  EXPECT_EQ(take(QS(qs_stream_get)(handle, "state")), c.state) << world.log();
  QS(qs_stream_close)(handle);

  const std::vector<float> after(host.samples.begin() + 2 * came, host.samples.end());
  const std::int64_t target = kTargetMs * RealTimeHost::kRate / 1000;
  const std::optional<std::int64_t> landing = track.landing(after, target, decode.largest_packet);
  ASSERT_TRUE(landing) << "the audio after the seek does not begin within a packet of " << target << world.log();
  const auto heard_after = static_cast<std::int64_t>(after.size() / 2);
  EXPECT_TRUE(track.matches_at(after, 0, heard_after, *landing)) << "the audio after the landing at " << *landing;
  if (std::string_view(c.state) == "finished") {
    EXPECT_EQ(*landing + heard_after, track.frames());
  } else {
    EXPECT_EQ(*landing + heard_after, came) << "the bytes that came were not all played";
    EXPECT_GE(ended_ms, kReadersLimit.count());
  }
}

INSTANTIATE_TEST_SUITE_P(Outages, EndToEndSeekBackInAnOutage, ::testing::ValuesIn(kSeekBackCases),
                         [](const ::testing::TestParamInfo<SeekBackCase>& row) { return std::string(row.param.name); });

// 2 s into the tone track the host seeks 13 s on, on a link whose requests go
// unanswered from the seek on, and plays half a second more before it leaves
// the seek: each test then answers the host at once in its own way.
class EndToEndSeekIntoSilence : public ::testing::Test {
 protected:
  void seek_into(const char* outage) {
    ASSERT_TRUE(world.log_in()) << world.log();
    ASSERT_EQ(world.helper.act("cdn-rate 131072"), "ok");
    tone = QS(qs_open)(tone_uri().c_str(), 0);
    ASSERT_GT(tone, 0) << world.log();
    host.emplace(tone);
    host->play_for(Milliseconds(2000));
    ASSERT_GT(host->frames(), 0) << world.log();
    ASSERT_EQ(world.helper.act(outage), "ok");
    QS(qs_control)("seekrel", 13000);
    host->play_for(Milliseconds(500));
    asked_before = tone_file_requests(world);
    left = std::chrono::steady_clock::now();
  }

  // The echo track opens at once after the host left the tone track.
  void open_the_next_track() {
    const std::optional<Reader> next = open_echo_after_leaving(world, left, asked_before);
    if (next) QS(qs_stream_close)(next->handle());
  }

  void TearDown() override {
    if (tone > 0) QS(qs_stream_close)(tone);
  }

  E2eWorld world{20, ContentServer::kHttp1, Tones::kOverHiss};
  std::int64_t tone = 0;
  std::optional<RealTimeHost> host;
  int asked_before = 0;
  std::chrono::steady_clock::time_point left;
};

TEST_F(EndToEndSeekIntoSilence, AStopEndsTheTrackAtOnceAndTheNextTrackOpens) {
  ASSERT_NO_FATAL_FAILURE(seek_into("cdn-outage silent 60000"));
  QS(qs_control)("stop", 0);
  ASSERT_TRUE(host->play(Milliseconds(20000))) << world.log();
  const std::int64_t ended_ms = elapsed_ms(left);
  ::testing::Test::RecordProperty("ended_after_ms", static_cast<int>(ended_ms));
  EXPECT_LT(ended_ms, 1000);
  open_the_next_track();
}

TEST_F(EndToEndSeekIntoSilence, TheNextTrackOpensAtOnce) {
  ASSERT_NO_FATAL_FAILURE(seek_into("cdn-outage silent 60000"));
  open_the_next_track();
}

// The link answers again 3 s after the seek, when the host plays on.
TEST_F(EndToEndSeekIntoSilence, APauseIsAnsweredAtOnceAndPlayGoesOnOnceTheLinkAnswers) {
  ASSERT_NO_FATAL_FAILURE(seek_into("cdn-outage silent 3000"));
  QS(qs_control)("pause", 0);
  ASSERT_TRUE(E2eWorld::eventually([&] {
    host->play_for(Milliseconds(20));
    return E2eWorld::json(QS(qs_now_playing)()).value("state", "") == "paused";
  })) << world.log();
  const std::int64_t paused_ms = elapsed_ms(left);
  ::testing::Test::RecordProperty("paused_after_ms", static_cast<int>(paused_ms));
  EXPECT_LT(paused_ms, 1000);
  std::this_thread::sleep_until(left + Milliseconds(3000));
  QS(qs_control)("play", 0);
  const std::int64_t before = host->frames();
  host->play_for(Milliseconds(3000));
  EXPECT_GT(host->frames() - before, RealTimeHost::kRate) << world.log();
}

// The tone track ends "unavailable" 8 s into a 10 s outage mid-track; the
// host opens it again at once, and the content server serves again 2 s
// later: the track is asked for again at once and plays to its end, sample
// for sample.
TEST(EndToEndReplay, ATrackThatEndedUnavailableIsAskedAgainAtOnceAndPlays) {
  E2eWorld world(12, ContentServer::kHttp1, Tones::kOverHiss);
  ASSERT_TRUE(world.log_in()) << world.log();
  const ReferenceTrack track(as_delivered(decode_file(world.helper.endpoints().value("tone_ogg", "")).samples));
  ASSERT_EQ(world.helper.act("cdn-outage 503 10000 3"), "ok");
  const std::int64_t first = QS(qs_open)(tone_uri().c_str(), 0);
  ASSERT_GT(first, 0) << world.log();
  Reader failing(first);
  ASSERT_TRUE(failing.drain(Milliseconds(30000))) << world.log();
  ASSERT_EQ(take(QS(qs_stream_get)(first, "state")), "unavailable") << world.log();
  QS(qs_stream_close)(first);

  const int asked_before = tone_file_requests(world);
  const auto opened = std::chrono::steady_clock::now();
  const std::int64_t again = QS(qs_open)(tone_uri().c_str(), 0);
  ASSERT_GT(again, 0) << world.log();
  ASSERT_TRUE(E2eWorld::eventually([&] { return tone_file_requests(world) > asked_before; }, Milliseconds(5000)));
  const std::int64_t asked_ms = elapsed_ms(opened);
  ::testing::Test::RecordProperty("asked_again_after_open_ms", static_cast<int>(asked_ms));
  EXPECT_LT(asked_ms, 1000);
  Reader reader(again);
  ASSERT_TRUE(reader.drain(Milliseconds(60000))) << world.log();
  EXPECT_EQ(take(QS(qs_stream_get)(again, "state")), "finished") << world.log();
  const std::optional<std::int64_t> differs = track.first_difference(reader.samples);
  EXPECT_FALSE(differs) << "frame " << *differs << " of " << reader.frames();
  QS(qs_stream_close)(again);
}

}  // namespace
}  // namespace qs::e2e
