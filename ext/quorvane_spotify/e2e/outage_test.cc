// A content server that goes down under the playing tone track, through the
// library's exports: an outage shorter than the reader's wait, a slow link, a
// trickle and bodies cut halfway are ridden out (the track plays to its end,
// sample for sample the file's own decode); a dead or stalled server ends the
// track "unavailable" with a log line, having asked for each range only a few
// times; seeks posted while the track loads cost about one load's requests;
// a host that leaves the track while it waits mid-outage gets the next track
// at once, and the old file is asked no more; a seek then lands as ever.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e_world.h"
#include "file_decode.h"
#include "reference_track.h"
#include "stream_reader.h"

namespace qs::e2e {
namespace {

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// A content server that misbehaves while the tone track opens or plays: the
// track plays to its end, sample for sample the file's own decode. The
// misbehaviour is armed before the track opens ("N" answers served first);
// the stream is read as fast as it comes, so the reader waits on the download
// throughout. Each case is a test of its own, as each waits in real time.
struct RideOutCase {
  const char* name;
  int seconds;        // the track's length
  const char* rate;   // the content server's bytes a second ("0": no limit)
  const char* action;
  bool seek_during_load = false;
  bool refuses = true;  // the action refuses requests
  const char* also = "";  // a second action, armed before `action`
  // The stream ends within this many seconds of the open (0: the hang guard
  // only), and never goes 8 s without audio.
  int within_seconds = 0;
  bool keeps_audio_coming = false;
  ContentServer server = ContentServer::kHttp1;
};

const RideOutCase kRideOutCases[] = {
    // While the first range plays, on a link of 64 KiB/s.
    {"FiveSecondsOf503s", 60, "65536", "cdn-outage 503 5000 1"},
    {"FiveSecondsOfClosedConnections", 60, "65536", "cdn-outage close 5000 1"},
    {"SevenAndAHalfSecondsOf503s", 60, "65536", "cdn-outage 503 7500 3"},
    // Mid-track on a link of 8 KiB/s, about twice the track's rate (the file
    // holds 3.8 KB a second): a 64 KiB range takes 8 s to come.
    {"FourSecondsOf503sOnASlowLink", 60, "8192", "cdn-outage 503 4000 2"},
    // 4 KiB every 0.6 s: a 64 KiB range takes 9.6 s, longer than the reader's wait.
    {"AFifteenSecondTrickle", 60, "0", "cdn-trickle 0 15000 600", false, false},
    // From playback's first range on, with every answer, refusals too, half
    // a second after its request: the last try before the reader's limit
    // must leave time for its answer.
    {"SixAndAHalfSecondsOf503sOnALinkSlowToAnswer", 60, "65536", "cdn-outage 503 6500 3", false, true,
     "cdn-delay 500"},
    // From the file's second request on, every body is cut halfway: what
    // came before each cut is kept, so the audio keeps coming.
    {"TwentySecondsOfBodiesCutHalfway", 60, "65536", "cdn-outage cut 20000 1", false, false, "", 0, true},
    {"EveryBodyCutHalfway", 60, "65536", "cdn-outage cut 3600000 1", false, false, "", 30, true},
    // From the second request on: the load's look at the file's end meets it.
    {"NineSecondsOf503sAtTheLoad", 20, "0", "cdn-outage 503 9000 1"},
    {"TwelveSecondsOf503sAtTheLoad", 20, "0", "cdn-outage 503 12000 1"},
    // From the file's first request on.
    {"OneSecondOf503sAtTheOpen", 20, "0", "cdn-outage 503 1000"},
    {"FiveSecondsOf429sWithoutAWaitAtTheOpen", 20, "0", "cdn-outage 429/0 5000"},
    {"FiveSecondsOfClosedConnectionsAtTheOpen", 20, "0", "cdn-outage close 5000"},
    {"OneSecondOfClosedConnectionsAtASeekDuringTheLoad", 20, "0", "cdn-outage close 1000", true},
    // Mid-track, one range request left unanswered for 2 s, or one body
    // stalled for 2 s after half its bytes, the server good again after:
    // dropped long before the reader's 8 s and asked again, over HTTP/1.1
    // and over HTTP/2 alike.
    {"OneRequestUnansweredForTwoSeconds", 60, "65536", "cdn-outage silent 2000 3", false, true, "", 0, true},
    {"OneBodyStalledForTwoSeconds", 60, "65536", "cdn-outage stall 2000 3", false, false, "", 0, true},
    {"OneRequestUnansweredForTwoSecondsOverHttp2", 60, "65536", "cdn-outage silent 2000 3", false, true, "", 0, true,
     ContentServer::kHttp2OverTls},
    {"OneBodyStalledForTwoSecondsOverHttp2", 60, "65536", "cdn-outage stall 2000 3", false, false, "", 0, true,
     ContentServer::kHttp2OverTls},
    // The open answered at once, every later head late: the link's first
    // sample is a fast one, and its limits must learn that it slowed down.
    {"EveryHeadOneAndAHalfSecondsLateAfterTheOpen", 20, "65536", "cdn-delay 1500 1", false, false, "", 0, true},
    {"EveryHeadOneAndAHalfSecondsLateAfterTheOpenOverHttp2", 20, "65536", "cdn-delay 1500 1", false, false, "", 0, true,
     ContentServer::kHttp2OverTls},
    {"EveryHeadTwoAndAHalfSecondsLateAfterTheOpen", 20, "65536", "cdn-delay 2500 1", false, false, "", 0, true},
    {"EveryHeadFiveSecondsLateFromTheOpenOn", 20, "65536", "cdn-delay 5000", false, false},
    // Over a link with a round trip of 600 ms, one body cut mid-track: the
    // next request's new connection takes two round trips (TCP, TLS) more
    // than one over the connection it had, which is not silence.
    {"OneBodyCutOnALinkOf600MsOverTls", 60, "65536", "cdn-outage cut 1 3", false, false, "cdn-link 600", 0, false,
     ContentServer::kHttp2OverTls},
};

// The case's name in test names and messages.
void PrintTo(const RideOutCase& c, std::ostream* out) { *out << c.name; }

class EndToEndRideOut : public ::testing::TestWithParam<RideOutCase> {};

TEST_P(EndToEndRideOut, PlaysTheTrackToItsEnd) {
  const RideOutCase& c = GetParam();
  E2eWorld world(c.seconds, c.server);
  ASSERT_TRUE(world.log_in()) << world.log();
  const ReferenceTrack track(as_delivered(decode_file(world.helper.endpoints().value("tone_ogg", "")).samples));
  ASSERT_GT(track.frames(), 0);
  ASSERT_EQ(world.helper.act(std::string("cdn-rate ") + c.rate), "ok");
  if (*c.also != '\0') {
    ASSERT_EQ(world.helper.act(c.also), "ok");
  }
  ASSERT_EQ(world.helper.act(c.action), "ok");

  const std::string uri = tone_uri();
  const auto opened = std::chrono::steady_clock::now();
  const std::int64_t handle = QS(qs_open)(uri.c_str(), 0);
  ASSERT_GT(handle, 0) << world.log();
  // From the start: a seek during the load opens the file again.
  if (c.seek_during_load) QS(qs_control)("seek", 0);
  Reader reader(handle);
  ASSERT_TRUE(reader.drain(Milliseconds(90000))) << world.log();
  const std::int64_t ended_ms = elapsed_ms(opened);
  ::testing::Test::RecordProperty("ended_after_open_ms", static_cast<int>(ended_ms));
  ::testing::Test::RecordProperty("longest_silence_ms", static_cast<int>(reader.longest_silence().count()));
  if (c.within_seconds > 0) {
    EXPECT_LT(ended_ms, c.within_seconds * 1000);
  }
  if (c.keeps_audio_coming) {
    EXPECT_LT(reader.longest_silence(), Milliseconds(8000));
  }
  EXPECT_EQ(take(QS(qs_stream_get)(handle, "state")), "finished") << world.log();
  const std::optional<std::int64_t> differs = track.first_difference(reader.samples);
  EXPECT_FALSE(differs) << "frame " << *differs << " of " << reader.frames() << " (the file has " << track.frames()
                        << ")";
  QS(qs_stream_close)(handle);

  const nlohmann::json record = world.helper.record();
  ::testing::Test::RecordProperty("refused", record["cdn_refused"].get<int>());
  if (c.refuses) {
    EXPECT_GT(record["cdn_refused"].get<int>(), 0) << "the outage met no request";
  }
  const int most = record["cdn_most_per_range"].get<int>();
  ::testing::Test::RecordProperty("most_requests_per_range", most);
  EXPECT_LE(most, 15) << record;
}

INSTANTIATE_TEST_SUITE_P(Blips, EndToEndRideOut, ::testing::ValuesIn(kRideOutCases),
                         [](const ::testing::TestParamInfo<RideOutCase>& row) { return std::string(row.param.name); });

// Whether the library's log comes to hold `line`: the stream's state may
// change a moment before the line is written.
bool logs(const E2eWorld& world, const std::string& line) {
  return E2eWorld::eventually([&] { return world.log().find(line) != std::string::npos; }, Milliseconds(5000));
}

// Opens the tone track after `action` made the content server go down, and
// reads until the stream ends (a hang guard only bounds the wait). Gives the
// stream's state word.
std::string play_with_failing_content_server(E2eWorld& world, const std::string& action) {
  EXPECT_EQ(world.helper.act(action), "ok");
  const std::string uri = tone_uri();
  const std::int64_t handle = QS(qs_open)(uri.c_str(), 0);
  EXPECT_GT(handle, 0) << world.log();
  if (handle <= 0) return {};
  Reader reader(handle);
  const auto opened = std::chrono::steady_clock::now();
  EXPECT_TRUE(reader.drain(Milliseconds(180000))) << world.log();
  const std::int64_t ended_ms = elapsed_ms(opened);
  ::testing::Test::RecordProperty("ended_after_ms", static_cast<int>(ended_ms));
  // The reader starves from the first refused range on, moments after the open.
  EXPECT_LT(ended_ms, 30000) << world.log();
  std::string state = take(QS(qs_stream_get)(handle, "state")).value_or("");
  QS(qs_stream_close)(handle);
  return state;
}

// The tone track played once over a link that slowed down after its open,
// then again: the replay plays, to its end, sample for sample.
TEST(EndToEndOutage, ATrackPlaysAgainAfterTheLinkSlowedDown) {
  E2eWorld world(20);
  ASSERT_TRUE(world.log_in()) << world.log();
  const ReferenceTrack track(as_delivered(decode_file(world.helper.endpoints().value("tone_ogg", "")).samples));
  ASSERT_EQ(world.helper.act("cdn-rate 65536"), "ok");
  ASSERT_EQ(world.helper.act("cdn-delay 1500 1"), "ok");
  for (const char* play : {"first", "again"}) {
    SCOPED_TRACE(play);
    const std::int64_t handle = QS(qs_open)(tone_uri().c_str(), 0);
    ASSERT_GT(handle, 0) << world.log();
    Reader reader(handle);
    ASSERT_TRUE(reader.drain(Milliseconds(90000))) << world.log();
    EXPECT_EQ(take(QS(qs_stream_get)(handle, "state")), "finished") << world.log();
    const std::optional<std::int64_t> differs = track.first_difference(reader.samples);
    EXPECT_FALSE(differs) << "frame " << *differs << " of " << reader.frames();
    QS(qs_stream_close)(handle);
  }
}

// The tone file's bodies trickle from the open on, a byte every 2.5 s, or
// crawl at 400 B/s or 1.1 KB/s, far below what the track needs (the tone over
// hiss averages about 25 KB/s; a crawl is under an eighth of it): a second
// URL of the list serves the track to its end; alone, the track ends
// "unavailable" well within 20 s, where the crawl held it for good.
struct TrickleCase {
  const char* name;
  const char* trickle;
  const char* urls;  // the storage resolve's list, "" for the good URL alone
  const char* state;
};
const TrickleCase kTrickleCases[] = {
    {"WithASecondUrl", "cdn-trickle 0 600000 2500 1", "cdn-urls good refusing/1000", "finished"},
    {"Alone", "cdn-trickle 0 600000 2500 1", "", "unavailable"},
    {"FourHundredBytesASecondWithASecondUrl", "cdn-trickle 0 600000 250 100", "cdn-urls good refusing/1000",
     "finished"},
    {"FourHundredBytesASecondAlone", "cdn-trickle 0 600000 250 100", "", "unavailable"},
    {"OnePointOneKilobytesASecondWithASecondUrl", "cdn-trickle 0 600000 250 275", "cdn-urls good refusing/1000",
     "finished"},
    {"OnePointOneKilobytesASecondAlone", "cdn-trickle 0 600000 250 275", "", "unavailable"},
};
void PrintTo(const TrickleCase& c, std::ostream* out) { *out << c.name; }

class EndToEndTrickle : public ::testing::TestWithParam<TrickleCase> {};

TEST_P(EndToEndTrickle, IsLeftForTheNextUrlOrEndsTheTrack) {
  const TrickleCase& c = GetParam();
  E2eWorld world(20, ContentServer::kHttp1, Tones::kOverHiss);
  ASSERT_TRUE(world.log_in()) << world.log();
  const ReferenceTrack track(as_delivered(decode_file(world.helper.endpoints().value("tone_ogg", "")).samples));
  if (*c.urls != '\0') {
    ASSERT_EQ(world.helper.act(c.urls), "ok");
  }
  ASSERT_EQ(world.helper.act(c.trickle), "ok");
  const auto opened = std::chrono::steady_clock::now();
  const std::int64_t handle = QS(qs_open)(tone_uri().c_str(), 0);
  ASSERT_GT(handle, 0) << world.log();
  Reader reader(handle);
  const bool ended = reader.drain(Milliseconds(30000));
  const std::int64_t ended_ms = elapsed_ms(opened);
  ::testing::Test::RecordProperty("ended_after_open_ms", static_cast<int>(ended_ms));
  ASSERT_TRUE(ended) << "still waiting after 30 s";
  EXPECT_LT(ended_ms, 20000);
  EXPECT_EQ(take(QS(qs_stream_get)(handle, "state")), c.state) << world.log();
  if (std::string_view(c.state) == "finished") {
    const std::optional<std::int64_t> differs = track.first_difference(reader.samples);
    EXPECT_FALSE(differs) << "frame " << *differs << " of " << reader.frames();
    EXPECT_GE(world.helper.record()["cdn_urls"][1]["requests"].get<int>(), 1);
  }
  QS(qs_stream_close)(handle);
}

INSTANTIATE_TEST_SUITE_P(Trickles, EndToEndTrickle, ::testing::ValuesIn(kTrickleCases),
                         [](const ::testing::TestParamInfo<TrickleCase>& row) { return std::string(row.param.name); });

TEST(EndToEndOutage, ATrackWhoseFileIsRefusedIsUnavailableAndLogged) {
  E2eWorld world;
  ASSERT_TRUE(world.log_in()) << world.log();
  EXPECT_EQ(play_with_failing_content_server(world, "cdn-refuse 0"), "unavailable");
  EXPECT_TRUE(logs(world, "[spotify] track " + tone_uri() + " cannot be played: unable to load track"))
      << world.log();
}

// A lasting refusal is no blip: the open is not asked again.
TEST(EndToEndOutage, ATrackWhoseFileIsNotFoundIsUnavailableAtOnce) {
  E2eWorld world;
  ASSERT_TRUE(world.log_in()) << world.log();
  const auto opened = std::chrono::steady_clock::now();
  EXPECT_EQ(play_with_failing_content_server(world, "cdn-outage 404 60000"), "unavailable");
  EXPECT_LT(elapsed_ms(opened), 3000);
  EXPECT_EQ(world.helper.record()["cdn_requests"].get<int>(), 1);
}

// The file's first range arrives and the track starts; the rest is refused
// (503), or never answered: the track cannot go on, and is never "finished"
// on what was downloaded. The range the track waits for is asked again at its
// URL's back-off pace until the track gives up, the back-off's doubling first
// waits, then one each cap (2 s): no more than one a second on average.
void play_with_content_server_gone_mid_track(const std::string& action) {
  E2eWorld world(60);
  ASSERT_TRUE(world.log_in()) << world.log();
  const auto opened = std::chrono::steady_clock::now();
  EXPECT_EQ(play_with_failing_content_server(world, action), "unavailable");
  const std::int64_t seconds = elapsed_ms(opened) / 1000 + 1;
  EXPECT_TRUE(logs(world, "[spotify] track " + tone_uri() + " cannot be played: ")) << world.log();
  const int most = world.helper.record()["cdn_most_per_range"].get<int>();
  ::testing::Test::RecordProperty("most_requests_per_range", most);
  EXPECT_LE(most, seconds) << world.helper.record();
}

TEST(EndToEndOutage, ADeadContentServerIsAskedForEachRangeOnlyAFewTimes) {
  play_with_content_server_gone_mid_track("cdn-refuse 1");
}
TEST(EndToEndOutage, AStalledContentServerEndsTheTrack) { play_with_content_server_gone_mid_track("cdn-stall 1"); }

// Eight seeks of a second each, posted while the tone track loads; each one
// starts the load anew at its target. The loads they replace stop asking, so
// the eight cost about one load's requests.
constexpr int kSeeksDuringTheLoad = 8;
// The content server's side of the helper's record.
std::string cdn_summary(const nlohmann::json& record) {
  return "requests " + record["cdn_requests"].dump() + ", refused " + record["cdn_refused"].dump() +
         ", most in a second " + record["cdn_most_in_a_second"].dump() + ", most for one range " +
         record["cdn_most_per_range"].dump();
}

constexpr std::int64_t kSeekDuringTheLoadMs = 1000;

std::int64_t post_seeks_during_the_load(const std::string& uri) {
  const std::int64_t handle = QS(qs_open)(uri.c_str(), 0);
  for (int i = 0; i < kSeeksDuringTheLoad; ++i) QS(qs_control)("seekrel", kSeekDuringTheLoadMs);
  return handle;
}

TEST(EndToEndOutage, SeeksDuringALoadThroughAFiveSecondOutagePlayFromWhereTheyAddUpTo) {
  E2eWorld world(20);
  ASSERT_TRUE(world.log_in()) << world.log();
  const FileDecode decode = decode_file(world.helper.endpoints().value("tone_ogg", ""));
  const ReferenceTrack track(as_delivered(decode.samples));
  ASSERT_GT(track.frames(), 0);
  ASSERT_EQ(world.helper.act("cdn-outage 503 5000"), "ok");

  const std::int64_t handle = post_seeks_during_the_load(tone_uri());
  ASSERT_GT(handle, 0) << world.log();
  Reader reader(handle);
  ASSERT_TRUE(reader.drain(Milliseconds(90000))) << world.log();
  EXPECT_EQ(take(QS(qs_stream_get)(handle, "state")), "finished") << world.log();
  QS(qs_stream_close)(handle);

  const std::int64_t target = kSeeksDuringTheLoad * kSeekDuringTheLoadMs * 44100 / 1000;
  const std::optional<std::int64_t> landing = track.landing(reader.samples, target, decode.largest_packet);
  ASSERT_TRUE(landing) << "the audio does not begin within a packet of " << target;
  const std::optional<std::int64_t> differs = track.first_difference(reader.samples, *landing);
  EXPECT_FALSE(differs) << "frame " << *differs << " after the landing at " << *landing;

  const nlohmann::json record = world.helper.record();
  ::testing::Test::RecordProperty("requests", record["cdn_requests"].get<int>());
  ::testing::Test::RecordProperty("most_in_a_second", record["cdn_most_in_a_second"].get<int>());
  ::testing::Test::RecordProperty("most_requests_per_range", record["cdn_most_per_range"].get<int>());
  EXPECT_LE(record["cdn_most_in_a_second"].get<int>(), 15) << cdn_summary(record);
  EXPECT_LE(record["cdn_most_per_range"].get<int>(), 25) << cdn_summary(record);
}

TEST(EndToEndOutage, SeeksDuringALoadAgainstADeadContentServerEndUnavailable) {
  E2eWorld world(20);
  ASSERT_TRUE(world.log_in()) << world.log();
  ASSERT_EQ(world.helper.act("cdn-refuse 0"), "ok");
  const auto opened = std::chrono::steady_clock::now();
  const std::int64_t handle = post_seeks_during_the_load(tone_uri());
  ASSERT_GT(handle, 0) << world.log();
  Reader reader(handle);
  EXPECT_TRUE(reader.drain(Milliseconds(60000))) << world.log();
  const std::int64_t ended_ms = elapsed_ms(opened);
  ::testing::Test::RecordProperty("ended_after_open_ms", static_cast<int>(ended_ms));
  EXPECT_LT(ended_ms, 20000);
  EXPECT_EQ(take(QS(qs_stream_get)(handle, "state")), "unavailable") << world.log();
  QS(qs_stream_close)(handle);

  const nlohmann::json record = world.helper.record();
  ::testing::Test::RecordProperty("requests", record["cdn_requests"].get<int>());
  ::testing::Test::RecordProperty("most_in_a_second", record["cdn_most_in_a_second"].get<int>());
  EXPECT_LT(record["cdn_requests"].get<int>(), 60) << cdn_summary(record);
}

// The tone track, 90 s long, whose file the content server refuses from its
// fourth request on (the load makes three: the first range, the decoder's
// look past it and at the file's end) for `outage`: playback starves once
// the first 128 KiB, about 34 s, have played. The stream is read as fast as
// audio comes.
constexpr int kStarvedToneSeconds = 90;

std::int64_t open_tone_failing_mid_track(E2eWorld& world, Milliseconds outage) {
  EXPECT_EQ(world.helper.act("cdn-outage 503 " + std::to_string(outage.count()) + " 3"), "ok");
  return QS(qs_open)(tone_uri().c_str(), 0);
}

// Reads until no audio came for `quiet` after some did: the player then waits
// for the file's next bytes. False when the stream ended first or 30 s passed.
bool read_until_starved(Reader& reader, Milliseconds quiet) {
  const auto end = std::chrono::steady_clock::now() + Milliseconds(30000);
  auto last_audio = std::chrono::steady_clock::now();
  std::int64_t frames = 0;
  while (std::chrono::steady_clock::now() < end) {
    reader.read(1 << 20, Milliseconds(50));
    if (reader.ended()) return false;
    if (reader.frames() != frames) {
      frames = reader.frames();
      last_audio = std::chrono::steady_clock::now();
    } else if (frames > 0 && std::chrono::steady_clock::now() - last_audio >= quiet) {
      return true;
    }
  }
  return false;
}

// 2 s into a mid-track outage of the tone track the host stops it and opens
// the echo track a second later, or opens the echo track at once: the echo
// track's first audio comes within 2 s of its open, and plays whole; the
// tone file is asked at most once more (a request already under way).
struct LeaveCase {
  const char* name;
  bool stop_first;
};
const LeaveCase kLeaveCases[] = {{"StopThenAnotherTrack", true}, {"AnotherTrack", false}};
void PrintTo(const LeaveCase& c, std::ostream* out) { *out << c.name; }

class EndToEndLeaveMidOutage : public ::testing::TestWithParam<LeaveCase> {};

TEST_P(EndToEndLeaveMidOutage, TheNextTrackPlaysAtOnceAndTheOldFileIsAskedNoMore) {
  const LeaveCase& c = GetParam();
  E2eWorld world(kStarvedToneSeconds);
  ASSERT_TRUE(world.log_in()) << world.log();
  const ReferenceTrack track(as_delivered(decode_file(world.helper.endpoints().value("tone_ogg", "")).samples));
  const std::int64_t tone = open_tone_failing_mid_track(world, Milliseconds(30000));
  ASSERT_GT(tone, 0) << world.log();
  Reader starving(tone);
  ASSERT_TRUE(read_until_starved(starving, Milliseconds(2000))) << world.log();

  const int asked_before = tone_file_requests(world);
  const auto left = std::chrono::steady_clock::now();
  if (c.stop_first) {
    QS(qs_control)("stop", 0);
    std::this_thread::sleep_for(Milliseconds(1000));
  }
  std::optional<Reader> next = open_echo_after_leaving(world, left, asked_before);
  ASSERT_TRUE(next);
  ASSERT_TRUE(next->drain(Milliseconds(60000))) << world.log();
  EXPECT_EQ(take(QS(qs_stream_get)(next->handle(), "state")), "finished") << world.log();
  const std::optional<std::int64_t> differs = track.first_difference(next->samples);
  EXPECT_FALSE(differs) << "frame " << *differs << " of " << next->frames();
  QS(qs_stream_close)(next->handle());
  QS(qs_stream_close)(tone);
}

INSTANTIATE_TEST_SUITE_P(Leave, EndToEndLeaveMidOutage, ::testing::ValuesIn(kLeaveCases),
                         [](const ::testing::TestParamInfo<LeaveCase>& row) { return std::string(row.param.name); });

// Once the track has waited 2 s in an 8 s mid-track outage, the host seeks:
// the position is the target while the seek waits, and the seek lands once
// the outage is over, sample for sample from its landing to the track's end.
// The outage leaves a loaded machine seconds to play out the audio in hand
// before the track waits.
TEST(EndToEndOutage, ASeekWhileTheTrackWaitsMidOutageLandsAsEver) {
  E2eWorld world(kStarvedToneSeconds);
  ASSERT_TRUE(world.log_in()) << world.log();
  const FileDecode decode = decode_file(world.helper.endpoints().value("tone_ogg", ""));
  const ReferenceTrack track(as_delivered(decode.samples));
  const std::int64_t handle = open_tone_failing_mid_track(world, Milliseconds(8000));
  ASSERT_GT(handle, 0) << world.log();
  Reader reader(handle);
  ASSERT_TRUE(read_until_starved(reader, Milliseconds(2000))) << world.log();

  constexpr std::int64_t kTargetMs = 60000;
  const std::int64_t before = reader.frames();
  QS(qs_control)("seek", kTargetMs);
  // While it waits for its bytes, the target is the position.
  EXPECT_TRUE(E2eWorld::eventually(
      [&] { return E2eWorld::json(QS(qs_now_playing)()).value("position", std::int64_t{-1}) == kTargetMs; },
      Milliseconds(2000)))
      << E2eWorld::json(QS(qs_now_playing)());
  ASSERT_TRUE(reader.drain(Milliseconds(60000))) << world.log();
  EXPECT_EQ(take(QS(qs_stream_get)(handle, "state")), "finished") << world.log();
  QS(qs_stream_close)(handle);

  const std::vector<float> after(reader.samples.begin() + 2 * before, reader.samples.end());
  const std::int64_t target = kTargetMs * 44100 / 1000;
  const std::optional<std::int64_t> landing = track.landing(after, target, decode.largest_packet);
  ASSERT_TRUE(landing) << "the audio after the seek does not begin within a packet of " << target;
  ::testing::Test::RecordProperty("landing_from_target_frames", static_cast<int>(*landing - target));
  const std::optional<std::int64_t> differs = track.first_difference(after, *landing);
  EXPECT_FALSE(differs) << "frame " << *differs << " after the landing at " << *landing;
}

}  // namespace
}  // namespace qs::e2e
