#include "playback/fetch/streamed_file_shared.h"

#include <gtest/gtest.h>

#include <optional>

namespace qs {
namespace {

using namespace std::chrono_literals;

TEST(StreamedFileShared, PingTimeStartsWithTheInitialEstimate) {
  StreamedFileShared shared("http://127.0.0.1:9/audio", 1000, 40'000, AudioFetchParams::get(),
                            asio::any_io_executor());
  EXPECT_EQ(shared.ping_time(), 500ms);
  shared.set_ping_time_ms(120);
  EXPECT_EQ(shared.ping_time(), 120ms);
  EXPECT_FALSE(shared.is_download_streaming());
  EXPECT_EQ(shared.download_slots.available(), 1u);
}

// A file of 16,000 bytes a second whose reader stands at 100,000 in stream
// mode, with the bytes after it that came.
struct PlayedAhead {
  const char* name;
  bool streaming;
  std::uint64_t read;           // its last read's bytes, 0: none yet
  std::chrono::milliseconds ago;  // when
  std::uint64_t came_after;     // bytes contiguous from the read position
  std::chrono::milliseconds duration;  // the file's, 0: unknown
  std::optional<std::chrono::milliseconds> runs_out;  // from now
};

const PlayedAhead kPlayedAheadCases[] = {
    {"nothing read yet", true, 0, 0ms, 32'000, 0ms, std::nullopt},
    {"its last read and what came after it", true, 16'000, 0ms, 32'000, 0ms, 3000ms},
    {"half a second later", true, 16'000, 500ms, 32'000, 0ms, 2500ms},
    {"at the file's own rate", true, 16'000, 0ms, 32'000, 125'000ms, 1500ms},
    {"all played: paused, or waiting", true, 16'000, 4000ms, 32'000, 0ms, std::nullopt},
    {"outside stream mode", false, 16'000, 0ms, 32'000, 0ms, std::nullopt},
};

// When a playing reader runs out of audio, which the tries' clock answers to
// while no reader waits.
TEST(StreamedFileShared, KnowsWhenAPlayingReaderRunsOutOfAudio) {
  for (const PlayedAhead& c : kPlayedAheadCases) {
    SCOPED_TRACE(c.name);
    // 4,000,000 bytes: 125 s at 32,000 bytes a second.
    StreamedFileShared shared("http://127.0.0.1:9/audio", 4'000'000, 16'000, AudioFetchParams::get(),
                              asio::any_io_executor());
    shared.set_download_streaming(c.streaming);
    shared.set_read_position(100'000);
    if (c.duration.count() > 0) shared.set_duration(c.duration);
    quorvane::MutexLock lock(shared.status_mutex);
    shared.download_status.downloaded.add_range(ByteRange{0, 100'000 + c.came_after});
    const auto now = StreamedFileShared::Clock::now();
    if (c.read > 0) shared.note_read(now - c.ago, c.read);
    const std::optional<StreamedFileShared::Clock::time_point> runs_out = shared.audio_runs_out();
    ASSERT_EQ(runs_out.has_value(), c.runs_out.has_value());
    if (runs_out) {
      EXPECT_NEAR(std::chrono::duration<double>(*runs_out - now).count(),
                  std::chrono::duration<double>(*c.runs_out).count(), 0.01);
    }
    EXPECT_EQ(shared.reader_deadline(), runs_out);
    // A waiting reader's limit comes first.
    shared.begin_watch([] {});
    EXPECT_EQ(shared.reader_deadline(), shared.waiting_deadline());
    shared.end_watch();
  }
}

}  // namespace
}  // namespace qs
