// A content server that goes down under the playing tone track, through the
// library's exports: an outage shorter than the reader's wait is ridden out
// (the track plays to its end, sample for sample the file's own decode); a
// dead or stalled server ends the track "unavailable" with a log line, having
// asked for each range only a few times.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "e2e_world.h"
#include "file_decode.h"
#include "stream_reader.h"

namespace qs::e2e {
namespace {

constexpr float kDecodeTolerance = 1e-6f;

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// The first frame where `played` leaves `reference`, or nothing when the two
// are the same frames.
std::optional<std::int64_t> first_difference(const std::vector<float>& played, const std::vector<float>& reference) {
  const std::size_t common = std::min(played.size(), reference.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (std::fabs(played[i] - reference[i]) > kDecodeTolerance) return static_cast<std::int64_t>(i / 2);
  }
  if (played.size() != reference.size()) return static_cast<std::int64_t>(common / 2);
  return std::nullopt;
}

// The content server sends a minute's track at about 64 KiB a second, so it
// comes in several ranges; the first range is served, and from the next
// request on every request meets an outage of `kind` ("503", "close") for
// `length_ms`, while the first range plays. (Armed once a second was heard
// instead, the outage could come after the last range was already asked
// for, and meet nothing.) The stream is read as fast as it comes, so the
// reader waits on the download throughout.
void play_through_outage(const std::string& kind, int length_ms) {
  E2eWorld world(60);
  ASSERT_TRUE(world.log_in()) << world.log();
  const std::vector<float> reference =
      as_delivered(decode_file(world.helper.endpoints().value("tone_ogg", "")).samples);
  ASSERT_FALSE(reference.empty());
  ASSERT_EQ(world.helper.act("cdn-rate 65536"), "ok");
  ASSERT_EQ(world.helper.act("cdn-outage " + kind + " " + std::to_string(length_ms) + " 1"), "ok");

  const std::string uri = tone_uri();
  const std::int64_t handle = QS(qs_open)(uri.c_str(), 0);
  ASSERT_GT(handle, 0) << world.log();
  Reader reader(handle);
  ASSERT_TRUE(reader.read(44100)) << world.log();
  const auto outage = std::chrono::steady_clock::now();
  ASSERT_TRUE(reader.drain(Milliseconds(60000))) << world.log();
  ::testing::Test::RecordProperty("ended_after_outage_ms", static_cast<int>(elapsed_ms(outage)));
  EXPECT_EQ(take(QS(qs_stream_get)(handle, "state")), "finished") << world.log();
  const std::optional<std::int64_t> differs = first_difference(reader.samples, reference);
  EXPECT_FALSE(differs) << "frame " << *differs << " of " << reader.frames() << " (the file has "
                        << reference.size() / 2 << ")";
  QS(qs_stream_close)(handle);

  const nlohmann::json record = world.helper.record();
  ::testing::Test::RecordProperty("refused", record["cdn_refused"].get<int>());
  EXPECT_GT(record["cdn_refused"].get<int>(), 0) << "the outage met no request";
  const int most = record["cdn_most_per_range"].get<int>();
  ::testing::Test::RecordProperty("most_requests_per_range", most);
  EXPECT_LE(most, 15) << record;
}

TEST(EndToEndOutage, PlaysThroughFiveSecondsOf503s) { play_through_outage("503", 5000); }
TEST(EndToEndOutage, PlaysThroughFiveSecondsOfClosedConnections) { play_through_outage("close", 5000); }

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

TEST(EndToEndOutage, ATrackWhoseFileIsRefusedIsUnavailableAndLogged) {
  E2eWorld world;
  ASSERT_TRUE(world.log_in()) << world.log();
  EXPECT_EQ(play_with_failing_content_server(world, "cdn-refuse 0"), "unavailable");
  EXPECT_TRUE(logs(world, "[spotify] track " + tone_uri() + " cannot be played: unable to load track"))
      << world.log();
}

// The file's first range arrives and the track starts; the rest is refused
// (503), or never answered: the track cannot go on, and is never "finished"
// on what was downloaded.
void play_with_content_server_gone_mid_track(const std::string& action) {
  E2eWorld world(60);
  ASSERT_TRUE(world.log_in()) << world.log();
  EXPECT_EQ(play_with_failing_content_server(world, action), "unavailable");
  EXPECT_TRUE(logs(world, "[spotify] track " + tone_uri() + " cannot be played: ")) << world.log();
  const int most = world.helper.record()["cdn_most_per_range"].get<int>();
  ::testing::Test::RecordProperty("most_requests_per_range", most);
  EXPECT_LE(most, 10) << world.helper.record();
}

TEST(EndToEndOutage, ADeadContentServerIsAskedForEachRangeOnlyAFewTimes) {
  play_with_content_server_gone_mid_track("cdn-refuse 1");
}
TEST(EndToEndOutage, AStalledContentServerEndsTheTrack) { play_with_content_server_gone_mid_track("cdn-stall 1"); }

}  // namespace
}  // namespace qs::e2e
