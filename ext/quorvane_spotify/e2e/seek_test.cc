// Relative seeks through the library's exports, with the real player decoding
// the helper's tone track: the audio after each seek is compared frame by
// frame with the file's own decode. Every seek must land within one packet of
// its target, bring nothing from before the seek, and leave the reported
// position with the audio. The host reads at once after half of the seeks and
// 0.3 s late after the other half, while the player runs up to 2 s ahead.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_world.h"
#include "fake_world/tone_file.h"
#include "file_decode.h"
#include "reference_track.h"
#include "stream_reader.h"

namespace qs::e2e {
namespace {

constexpr std::int64_t kRate = 44100;
constexpr int kTrackSeconds = 40;
constexpr int kSeeks = 200;
constexpr std::int64_t kOffsetsMs[] = {4000, 8000, -4000, -8000};
constexpr Milliseconds kLateRead{300};
constexpr std::int64_t kFramesAfterSeek = 8192;  // what the host reads after each seek
constexpr double kPositionToleranceMs = 60;

double ms_of(std::int64_t frames) { return static_cast<double>(frames) * 1000.0 / static_cast<double>(kRate); }

std::int64_t reported_position_ms() {
  const nlohmann::json now = E2eWorld::json(QS(qs_now_playing)());
  return now.is_object() ? static_cast<std::int64_t>(now.value("position", -1.0)) : -1;
}

// What the host read after one seek: the `block` read after a seek aimed at
// the track's `target_frame`, the audio read before it ending at
// `audio_frame`, and the `position_ms` reported after the read.
struct SeekRead {
  const std::vector<float>& block;
  std::int64_t target_frame;
  std::int64_t audio_frame;
  std::int64_t position_ms;
  std::string what;
};

// The seeks' landings on `track`, whose largest packet is `packet` frames:
// each within one packet of its target, or `rounding` frames more.
struct SeekTally {
  SeekTally(const ReferenceTrack& track, std::int64_t packet, std::int64_t rounding = 0)
      : track(track), packet(packet), reach(packet + rounding) {}

  const ReferenceTrack& track;
  const std::int64_t packet;
  const std::int64_t reach;
  int missed_target = 0;   // landed farther than its reach, or on audio not from the track
  int earlier_audio = 0;   // delivered frames from before the seek
  int position_off = 0;    // the reported position 60 ms or more away from the audio
  std::int64_t farthest_landing = 0;
  double farthest_position_ms = 0;
  std::vector<std::string> first_faults;

  void fault(std::string text) {
    if (first_faults.size() < 8) first_faults.push_back(std::move(text));
  }
  std::string summary() const {
    std::ostringstream text;
    text << missed_target << " missed the target, " << earlier_audio << " brought earlier audio, " << position_off
         << " left the position behind; farthest landing " << farthest_landing << " frames, position "
         << farthest_position_ms << " ms";
    for (const std::string& fault : first_faults) text << "\n  " << fault;
    return text.str();
  }

  // Judges one read after a seek; answers the track's frame after its block.
  std::int64_t judge(const SeekRead& read) {
    const auto frames = static_cast<std::int64_t>(read.block.size() / 2);
    const std::optional<std::int64_t> landing = track.find(read.block, read.target_frame, 3 * kRate);
    if (!landing) {
      ++missed_target;
      fault(read.what + ": the audio after it is not the track's in one piece");
      // Where its start came from, if the start alone is the track's.
      const std::vector<float> start(read.block.begin(), read.block.begin() + 2 * packet);
      if (const auto from = track.find(start, read.audio_frame, packet); from && *from == read.audio_frame)
        ++earlier_audio;
      return read.target_frame + frames;
    }
    const std::int64_t distance = *landing - read.target_frame;
    farthest_landing = std::max(farthest_landing, std::abs(distance));
    if (std::abs(distance) > reach) {
      ++missed_target;
      if (*landing < read.target_frame && std::abs(*landing - read.audio_frame) < 3 * kRate) ++earlier_audio;
      fault(read.what + ": landed " + std::to_string(distance) + " frames from the target");
    }
    const std::int64_t after = *landing + frames;
    const double apart_ms = std::fabs(static_cast<double>(read.position_ms) - ms_of(after));
    farthest_position_ms = std::max(farthest_position_ms, apart_ms);
    if (apart_ms >= kPositionToleranceMs) {
      ++position_off;
      fault(read.what + ": position " + std::to_string(read.position_ms) + " ms, audio at " +
            std::to_string(ms_of(after)) + " ms");
    }
    return after;
  }
};

TEST(EndToEndSeeks, RelativeSeeksLandOnTheirTargetsWithTheAudioAndThePosition) {
  E2eWorld world(kTrackSeconds);
  ASSERT_TRUE(world.log_in()) << world.log();
  const FileDecode decode = decode_file(world.helper.endpoints().value("tone_ogg", ""));
  ASSERT_GE(decode.frames(), kTrackSeconds * kRate - kRate / 10);
  const ReferenceTrack track(as_delivered(decode.samples));
  const std::int64_t packet = decode.largest_packet;

  const std::string uri = tone_uri();
  const std::int64_t handle = QS(qs_open)(uri.c_str(), 0);
  ASSERT_GT(handle, 0) << world.log();
  Reader reader(handle);
  ASSERT_TRUE(reader.read(kRate)) << world.log();
  ASSERT_TRUE(track.matches_at(reader.samples, 0, kRate, 0)) << "the first second is not the file's";
  std::int64_t duration_ms = 0;
  ASSERT_TRUE(E2eWorld::eventually([&] {
    const nlohmann::json now = E2eWorld::json(QS(qs_now_playing)());
    duration_ms = now.is_object() ? now.value("duration", std::int64_t{0}) : 0;
    return duration_ms > 0;
  }));

  SeekTally tally(track, packet);
  std::int64_t audio_frame = kRate;  // the track's frame that the host reads next
  for (int seek = 0; seek < kSeeks; ++seek) {
    const bool late = seek % 2 == 1;
    const std::int64_t base_ms = reported_position_ms();
    std::int64_t offset_ms = kOffsetsMs[(seek / 2) % 4];
    if (base_ms + offset_ms < 1000 || base_ms + offset_ms > duration_ms - 3000) offset_ms = -offset_ms;
    const std::int64_t target_ms = base_ms + offset_ms;
    const std::int64_t target_frame = target_ms * kRate / 1000;
    std::ostringstream what;
    what << "seek " << seek << " by " << offset_ms << " ms from " << base_ms << " ms" << (late ? ", read late" : "");

    QS(qs_control)("seekrel", offset_ms);
    // The command runs on the library's thread; reads from before it took
    // the seek may still bring the old position's audio.
    ASSERT_TRUE(E2eWorld::eventually([&] { return reported_position_ms() != base_ms; })) << what.str();
    if (late) std::this_thread::sleep_for(kLateRead);
    const std::int64_t first = reader.frames();
    ASSERT_TRUE(reader.read(kFramesAfterSeek)) << what.str() << world.log();
    const std::int64_t position_ms = reported_position_ms();
    const std::vector<float> block(reader.samples.begin() + 2 * first, reader.samples.end());

    audio_frame = tally.judge(SeekRead{block, target_frame, audio_frame, position_ms, what.str()});
  }
  std::printf("%d seeks: %s\n", kSeeks, tally.summary().c_str());
  EXPECT_EQ(tally.missed_target, 0) << tally.summary();
  EXPECT_EQ(tally.earlier_audio, 0) << tally.summary();
  EXPECT_EQ(tally.position_off, 0) << tally.summary();
  QS(qs_stream_close)(handle);
}

// The host reads on at once after each seek it posts, in 1 s reads, as an
// audio callback that has fallen behind does: the read may come before the
// library's thread has taken the seek, while the player is up to 2 s ahead.
// The seek holds the reads a second at most: a read that brought audio
// within that second must begin at the target counted from the audio heard
// before the seek; once the second has passed, the reads bring the audio that
// follows what was heard until the library takes the seek, and the audio from
// there on must be that of the same target. The position reported after the
// read must be that of the audio that comes next.
constexpr std::int64_t kReadOnOffsetsMs[] = {4000, 4000, -8000, 4000, 4000, -8000};
constexpr int kReadOnRounds = 4;
constexpr Milliseconds kReadHold{1000};
// The library counts from its position in whole milliseconds, rounded down
// where the player landed and again for the frames read since: counted from
// the audio heard, its target may lie up to 2 ms before this test's.
constexpr std::int64_t kPositionRounding = 2 * kRate / 1000;

// The frames read from `first` on that go on from the track's frame `heard`.
std::int64_t frames_going_on(const ReferenceTrack& track, const Reader& reader, std::int64_t first,
                             std::int64_t heard) {
  const std::vector<float> read(reader.samples.begin() + 2 * first, reader.samples.end());
  return track.first_difference(read, heard).value_or(reader.frames() - first);
}

TEST(EndToEndSeeks, SeeksPostedBetweenBackToBackReadsLandOnTheirTargets) {
  E2eWorld world(20);
  ASSERT_TRUE(world.log_in()) << world.log();
  const FileDecode decode = decode_file(world.helper.endpoints().value("tone_ogg", ""));
  ASSERT_GE(decode.frames(), 20 * kRate - kRate / 10);
  const ReferenceTrack track(as_delivered(decode.samples));
  const std::int64_t packet = decode.largest_packet;

  SeekTally tally(track, packet, kPositionRounding);
  int taken_late = 0;  // seeks whose first audio came once the hold had run out
  const std::string uri = tone_uri();
  for (int round = 0; round < kReadOnRounds; ++round) {
    const std::int64_t handle = QS(qs_open)(uri.c_str(), 0);
    ASSERT_GT(handle, 0) << world.log();
    Reader reader(handle);
    ASSERT_TRUE(reader.read(kRate)) << world.log();
    ASSERT_TRUE(track.matches_at(reader.samples, 0, kRate, 0)) << "the first second is not the file's";
    std::int64_t heard = kRate;  // the track's frame after the audio heard last
    for (std::size_t seek = 0; seek < std::size(kReadOnOffsetsMs); ++seek) {
      const std::int64_t offset_ms = kReadOnOffsetsMs[seek];
      const std::int64_t target_frame = heard + offset_ms * kRate / 1000;
      std::ostringstream what;
      what << "round " << round << ", seek " << seek << " by " << offset_ms << " ms from " << ms_of(heard) << " ms";

      const auto posted = std::chrono::steady_clock::now();
      QS(qs_control)("seekrel", offset_ms);
      const std::int64_t first = reader.frames();
      ASSERT_TRUE(reader.read(1)) << what.str() << world.log();
      const bool held_to_the_audio = std::chrono::steady_clock::now() - posted < kReadHold;
      ASSERT_TRUE(reader.read(kRate - 1)) << what.str() << world.log();
      // Where the audio after the seek begins: past what went on from the
      // audio heard once the hold had run out.
      std::int64_t seam = first;
      if (!held_to_the_audio) {
        ++taken_late;
        seam += frames_going_on(track, reader, first, heard);
        while (seam == reader.frames()) {
          ASSERT_TRUE(reader.read(packet)) << what.str() << ": the track ended before the seek was taken";
          seam = first + frames_going_on(track, reader, first, heard);
        }
        heard += seam - first;
        ASSERT_TRUE(reader.read(kRate - (reader.frames() - seam))) << what.str() << world.log();
      }
      const std::int64_t position_ms = reported_position_ms();
      const std::vector<float> block(reader.samples.begin() + 2 * seam, reader.samples.end());

      heard = tally.judge(SeekRead{block, target_frame, heard, position_ms, what.str()});
    }
    QS(qs_stream_close)(handle);
  }
  const int seeks = kReadOnRounds * static_cast<int>(std::size(kReadOnOffsetsMs));
  std::printf("%d seeks read on at once, %d taken once the hold had run out: %s\n", seeks, taken_late,
              tally.summary().c_str());
  EXPECT_EQ(tally.missed_target, 0) << tally.summary();
  EXPECT_EQ(tally.earlier_audio, 0) << tally.summary();
  EXPECT_EQ(tally.position_off, 0) << tally.summary();
}

}  // namespace
}  // namespace qs::e2e
