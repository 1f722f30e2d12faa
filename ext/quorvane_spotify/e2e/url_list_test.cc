// A storage resolve that names several CDN URLs, through the library's
// exports: a dead first URL costs the open nothing and a silent or
// black-holed one about a second before the next plays the track, sample for
// sample the file's own decode, seeks posted during such a load included; a
// first URL that fails once the track plays gives way to the next; a slow URL
// alone in its list is waited for, and one that loses its requests for a
// second or two is asked again until it answers; a list of URLs that all
// refuse or all stay silent ends the track "unavailable" without asking any
// URL faster than the back-off's pace.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "cpu_share_watch.h"
#include "e2e_world.h"
#include "file_decode.h"
#include "reference_track.h"
#include "stream_reader.h"

namespace qs::e2e {
namespace {

// A URL that has not answered within about a second gives way to the next,
// so the audio comes a second or two after the open; waiting out a silent
// URL's whole limit took more than 10 s.
constexpr Milliseconds kFirstAudioLimit{6000};
// The least wait before a URL that failed is asked again.
constexpr std::int64_t kBackOffPaceMs = 100;
// What the open's own work (the session's answers, the decoder's start) may
// add to its first audio on an idle machine: stretched by the load the test
// measures beside the library, the rest of a first-audio limit is the link's.
constexpr Milliseconds kOpensWork{1000};

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

ReferenceTrack reference_of(const E2eWorld& world) {
  return ReferenceTrack(as_delivered(decode_file(world.helper.endpoints().value("tone_ogg", "")).samples));
}

// The helper's `record` of each URL, its counts also kept as the test's
// properties ("url1_silent_requests", ...).
nlohmann::json record_urls(const nlohmann::json& record) {
  const nlohmann::json urls = record["cdn_urls"];
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const std::string name = "url" + std::to_string(i + 1) + "_" + urls[i].value("kind", "");
    if (urls[i].contains("requests")) {
      ::testing::Test::RecordProperty(name + "_requests", urls[i]["requests"].get<int>());
    }
    if (urls[i].contains("shortest_gap_ms") && !urls[i]["shortest_gap_ms"].is_null()) {
      ::testing::Test::RecordProperty(name + "_shortest_gap_ms", urls[i]["shortest_gap_ms"].get<int>());
    }
  }
  return urls;
}

void record_first_audio(const Reader& reader) {
  if (reader.first_audio()) {
    ::testing::Test::RecordProperty("first_audio_ms", static_cast<int>(reader.first_audio()->count()));
  }
}

// A first URL that gives no answer, for good or for a while: the track
// plays within seconds, sample for sample. From the next URL, at once when
// the first refuses the connection, after about a second when it stays
// silent. From the only URL once it answers again, when it loses its requests
// for a second or two (read, never answered, on a dead path without a
// reset): it is asked again at its back-off's pace beside its silent tries
// (asked twice, its tries kept until its allowance, the track ended
// "unavailable" 10 s after the open).
struct FirstUrlCase {
  const char* name;
  const char* action;  // the world's, before the open
  Milliseconds first_audio_limit;
};

const FirstUrlCase kFirstUrlCases[] = {
    {"Silent", "cdn-urls silent good", kFirstAudioLimit},
    {"Dead", "cdn-urls dead good", kFirstAudioLimit},
    {"AloneLosingItsRequestsFor1200Ms", "cdn-outage silent 1200", Milliseconds(4000)},
    {"AloneLosingItsRequestsFor2000Ms", "cdn-outage silent 2000", Milliseconds(4000)},
};

void PrintTo(const FirstUrlCase& c, std::ostream* out) { *out << c.name; }

class EndToEndFailingFirstUrl : public ::testing::TestWithParam<FirstUrlCase> {};

TEST_P(EndToEndFailingFirstUrl, PlaysWithinSeconds) {
  const FirstUrlCase& c = GetParam();
  E2eWorld world;
  ASSERT_TRUE(world.log_in()) << world.log();
  const ReferenceTrack track = reference_of(world);
  ASSERT_GT(track.frames(), 0);
  ASSERT_EQ(world.helper.act(c.action), "ok");

  const CpuShareWatch machine;
  const std::string uri = tone_uri();
  const std::int64_t handle = QS(qs_open)(uri.c_str(), 0);
  ASSERT_GT(handle, 0) << world.log();
  Reader reader(handle);
  ASSERT_TRUE(reader.drain(Milliseconds(60000))) << world.log();
  record_first_audio(reader);
  ::testing::Test::RecordProperty("worst_cpu_share_percent", static_cast<int>(100 * machine.worst_share()));
  ASSERT_TRUE(reader.first_audio()) << world.log();
  EXPECT_LT(*reader.first_audio(), c.first_audio_limit - kOpensWork + machine.stretched(kOpensWork));
  EXPECT_EQ(take(QS(qs_stream_get)(handle, "state")), "finished") << world.log();
  const std::optional<std::int64_t> differs = track.first_difference(reader.samples);
  EXPECT_FALSE(differs) << "frame " << *differs << " of " << reader.frames();
  QS(qs_stream_close)(handle);
  record_urls(world.helper.record());
}

INSTANTIATE_TEST_SUITE_P(UrlLists, EndToEndFailingFirstUrl, ::testing::ValuesIn(kFirstUrlCases),
                         [](const ::testing::TestParamInfo<FirstUrlCase>& row) { return std::string(row.param.name); });

// A first URL that answers the open and then fails every request, a second
// that is good: the download leaves the first for the second as soon as it
// fails, and the track plays from there, sample for sample.
struct FailingLaterCase {
  const char* name;
  const char* urls;  // the kinds of `cdn-urls`
};

const FailingLaterCase kFailingLaterCases[] = {
    {"RefusingAfterTwoRanges", "refusing/2 good"},
    {"CuttingEveryBodyAfterTheOpen", "cutting/1 good"},
};

void PrintTo(const FailingLaterCase& c, std::ostream* out) { *out << c.name; }

class EndToEndFirstUrlFailingLater : public ::testing::TestWithParam<FailingLaterCase> {};

// Without the list the download kept asking the first URL, and the reader
// gave the track up after 8 s.
constexpr Milliseconds kFirstAudioAfterFailoverLimit{3000};

TEST_P(EndToEndFirstUrlFailingLater, PlaysOnFromTheNextUrl) {
  const FailingLaterCase& c = GetParam();
  E2eWorld world(60);
  ASSERT_TRUE(world.log_in()) << world.log();
  const ReferenceTrack track = reference_of(world);
  ASSERT_GT(track.frames(), 0);
  ASSERT_EQ(world.helper.act(std::string("cdn-urls ") + c.urls), "ok");

  const std::string uri = tone_uri();
  const std::int64_t handle = QS(qs_open)(uri.c_str(), 0);
  ASSERT_GT(handle, 0) << world.log();
  Reader reader(handle);
  ASSERT_TRUE(reader.drain(Milliseconds(60000))) << world.log();
  record_first_audio(reader);
  ::testing::Test::RecordProperty("longest_silence_ms", static_cast<int>(reader.longest_silence().count()));
  ASSERT_TRUE(reader.first_audio()) << world.log();
  EXPECT_LT(*reader.first_audio(), kFirstAudioAfterFailoverLimit);
  EXPECT_EQ(take(QS(qs_stream_get)(handle, "state")), "finished") << world.log();
  const std::optional<std::int64_t> differs = track.first_difference(reader.samples);
  EXPECT_FALSE(differs) << "frame " << *differs << " of " << reader.frames();
  QS(qs_stream_close)(handle);

  const nlohmann::json urls = record_urls(world.helper.record());
  ASSERT_EQ(urls.size(), 2u) << urls;
  EXPECT_GE(urls[1].value("requests", 0), 1) << "the good URL was never asked: " << urls;
}

INSTANTIATE_TEST_SUITE_P(UrlLists, EndToEndFirstUrlFailingLater, ::testing::ValuesIn(kFailingLaterCases),
                         [](const ::testing::TestParamInfo<FailingLaterCase>& row) { return std::string(row.param.name); });

// Eight seeks of a second each, posted while the tone track loads from a
// list whose first URL is black-holed (its connects hang): each starts the
// load anew at its target, and the last one's load gives way to the good URL
// as the first open would.
TEST(EndToEndUrlList, SeeksDuringALoadWhoseFirstUrlIsBlackHoledPlayFromWhereTheyAddUpTo) {
  constexpr int kSeeks = 8;
  constexpr std::int64_t kSeekMs = 1000;
  E2eWorld world(20);
  ASSERT_TRUE(world.log_in()) << world.log();
  const FileDecode decode = decode_file(world.helper.endpoints().value("tone_ogg", ""));
  const ReferenceTrack track(as_delivered(decode.samples));
  ASSERT_GT(track.frames(), 0);
  ASSERT_EQ(world.helper.act("cdn-urls blackhole good"), "ok");

  const std::string uri = tone_uri();
  const std::int64_t handle = QS(qs_open)(uri.c_str(), 0);
  ASSERT_GT(handle, 0) << world.log();
  for (int i = 0; i < kSeeks; ++i) QS(qs_control)("seekrel", kSeekMs);
  Reader reader(handle);  // from the last seek on
  ASSERT_TRUE(reader.drain(Milliseconds(90000))) << world.log();
  record_first_audio(reader);
  ASSERT_TRUE(reader.first_audio()) << world.log();
  EXPECT_LT(*reader.first_audio(), kFirstAudioLimit);
  EXPECT_EQ(take(QS(qs_stream_get)(handle, "state")), "finished") << world.log();
  QS(qs_stream_close)(handle);

  const std::int64_t target = kSeeks * kSeekMs * 44100 / 1000;
  const std::optional<std::int64_t> landing = track.landing(reader.samples, target, decode.largest_packet);
  ASSERT_TRUE(landing) << "the audio does not begin within a packet of " << target;
  const std::optional<std::int64_t> differs = track.first_difference(reader.samples, *landing);
  EXPECT_FALSE(differs) << "frame " << *differs << " after the landing at " << *landing;

  const nlohmann::json record = world.helper.record();
  record_urls(record);
  const int most = record["cdn_most_in_a_second"].get<int>();
  ::testing::Test::RecordProperty("most_in_a_second", most);
  EXPECT_LE(most, 15);
}

// Every answer, refusals included, comes 3 s after its request: a slow URL
// that is the only one is never given up for a faster one that is not there.
TEST(EndToEndUrlList, ASlowUrlAloneInItsListIsWaitedFor) {
  E2eWorld world(20);
  ASSERT_TRUE(world.log_in()) << world.log();
  const ReferenceTrack track = reference_of(world);
  ASSERT_GT(track.frames(), 0);
  ASSERT_EQ(world.helper.act("cdn-urls good"), "ok");
  ASSERT_EQ(world.helper.act("cdn-delay 3000"), "ok");

  const std::string uri = tone_uri();
  const auto opened = std::chrono::steady_clock::now();
  const std::int64_t handle = QS(qs_open)(uri.c_str(), 0);
  ASSERT_GT(handle, 0) << world.log();
  Reader reader(handle);
  ASSERT_TRUE(reader.drain(Milliseconds(90000))) << world.log();
  ::testing::Test::RecordProperty("ended_after_open_ms", static_cast<int>(elapsed_ms(opened)));
  record_first_audio(reader);
  EXPECT_EQ(take(QS(qs_stream_get)(handle, "state")), "finished") << world.log();
  const std::optional<std::int64_t> differs = track.first_difference(reader.samples);
  EXPECT_FALSE(differs) << "frame " << *differs << " of " << reader.frames();
  QS(qs_stream_close)(handle);
  record_urls(world.helper.record());
}

// Two URLs, neither of which ever gives a byte: the track ends "unavailable"
// within 20 s of the open, and each URL asked again waited the back-off.
struct DeadListCase {
  const char* name;
  const char* urls;  // the kinds of `cdn-urls`
};

const DeadListCase kDeadListCases[] = {
    {"EveryUrlRefusing", "refusing refusing"},
    {"EveryUrlSilent", "silent silent"},
};

void PrintTo(const DeadListCase& c, std::ostream* out) { *out << c.name; }

class EndToEndDeadUrlList : public ::testing::TestWithParam<DeadListCase> {};

TEST_P(EndToEndDeadUrlList, EndsUnavailableWithoutAskingAnyUrlFast) {
  const DeadListCase& c = GetParam();
  E2eWorld world;
  ASSERT_TRUE(world.log_in()) << world.log();
  ASSERT_EQ(world.helper.act(std::string("cdn-urls ") + c.urls), "ok");

  const std::string uri = tone_uri();
  const auto opened = std::chrono::steady_clock::now();
  const std::int64_t handle = QS(qs_open)(uri.c_str(), 0);
  ASSERT_GT(handle, 0) << world.log();
  Reader reader(handle);
  EXPECT_TRUE(reader.drain(Milliseconds(60000))) << world.log();
  const std::int64_t ended_ms = elapsed_ms(opened);
  ::testing::Test::RecordProperty("ended_after_open_ms", static_cast<int>(ended_ms));
  EXPECT_LT(ended_ms, 20000);
  EXPECT_EQ(reader.frames(), 0);
  EXPECT_EQ(take(QS(qs_stream_get)(handle, "state")), "unavailable") << world.log();
  QS(qs_stream_close)(handle);

  const nlohmann::json urls = record_urls(world.helper.record());
  ASSERT_EQ(urls.size(), 2u) << urls;
  for (const nlohmann::json& url : urls) {
    EXPECT_GE(url.value("requests", 0), 1) << "a URL of the list was never asked: " << urls << "\n" << world.log();
    if (!url["shortest_gap_ms"].is_null()) {
      EXPECT_GE(url["shortest_gap_ms"].get<std::int64_t>(), kBackOffPaceMs) << urls;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(UrlLists, EndToEndDeadUrlList, ::testing::ValuesIn(kDeadListCases),
                         [](const ::testing::TestParamInfo<DeadListCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qs::e2e
