// What a file asks of a URL that fails while nobody listens, with the
// library's own waits, in real time: four files at once, so their two
// minutes run side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/in_optional.h"
#include "fake_http_server.h"
#include "playback/fetch/audio_file.h"
#include "playback/fetch/log_targets.h"
#include "testkit/eventually.h"
#include "testkit/fake_cdn.h"
#include "testkit/fake_playback_session.h"
#include "testkit/log_capture.h"
#include "testkit/run_awaitable.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::pattern_bytes;

constexpr std::uint64_t kIdleFileSize = 1'000'000;
constexpr std::uint64_t kIdleFileRate = 16'000;
constexpr std::uint64_t kFarRange = 500'000;
// Nobody listens this long; the reader then waits, and the server serves
// again this long after it began.
constexpr auto kNobodyListens = 120s;
constexpr auto kServesAgainAfter = 3s;

struct IdleRow {
  const char* name;
  bool silent;       // no answer at all; else 503
  bool stream_mode;  // the read-ahead asks; else one range ahead of the reader
};

constexpr IdleRow kIdleRows[] = {
    {"silent_one_range", true, false},
    {"silent_stream_mode", true, true},
    {"refusing_one_range", false, false},
    {"refusing_stream_mode", false, true},
};

FileId idle_file_id(std::size_t index) {
  std::string raw(20, '\x5a');
  raw[0] = static_cast<char>(index + 1);
  return FileId::from_raw(raw);
}

std::chrono::milliseconds idle_ms(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration);
}

// One row's file, asked for bytes while nobody reads it, then read.
struct IdleFile {
  IdleRow row;
  std::string path;
  std::optional<AudioFileSource> file;
  std::optional<FetchController> controller;
  std::chrono::steady_clock::time_point first_failure;
};

// The requests for `path` that arrived in [from, to).
std::size_t requests_between(const testkit::FakeCdn& cdn, const std::string& path,
                             std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  std::size_t count = 0;
  for (const testkit::CdnLogEntry& entry : cdn.log(path)) count += entry.at >= from && entry.at < to;
  return count;
}

// Two minutes of a URL that is silent or answers 503 for a file that
// nobody reads, one range of it asked ahead or its read-ahead in stream mode
// (a paused track, a file opened ahead): a handful of requests and failure
// lines, fewer still in the second minute. Then a reader starts waiting: a
// try goes out within the back-off's cap, and once the server serves again
// the bytes come within the cap and a round trip, well before the reader's
// limit.
TEST(IdleAsking, AFailingURLIsAskedEverMoreRarelyWhileNobodyListensAndAtOnceWhenSomeoneDoes) {
  testkit::LogCapture log(LogLevel::kError);
  testkit::FakeCdn cdn;
  testkit::FakePlaybackSessionOptions options;
  // Many requests: the per-domain budget's clock moves 30 s at every look.
  options.http.monotonic_clock = [] {
    static std::atomic<std::int64_t> looks{0};
    return std::chrono::steady_clock::time_point(30s * looks.fetch_add(1));
  };
  auto session = testkit::FakePlaybackSession::create(std::move(options));
  const AudioFetchParams& params = AudioFetchParams::get();
  std::vector<IdleFile> files;
  for (std::size_t index = 0; index < std::size(kIdleRows); ++index) {
    IdleFile& idle = files.emplace_back(
        IdleFile{kIdleRows[index], fmt::format("/audio/{}", index), std::nullopt, std::nullopt, {}});
    session->set_cdn_urls(idle_file_id(index), {cdn.add_file(idle.path, pattern_bytes(0, kIdleFileSize))});
  }
  for (std::size_t index = 0; index < files.size(); ++index) {
    IdleFile& idle = files[index];
    SCOPED_TRACE(idle.row.name);
    Result<AudioFileSource> opened = std::move(*testkit::run_awaitable(
        in_optional(AudioFileSource::open(session, idle_file_id(index), kIdleFileRate, params))));
    ASSERT_TRUE(opened) << opened.error().diagnostic();
    idle.file.emplace(std::move(*opened));
    idle.controller.emplace(*idle.file->fetch_controller());
    ASSERT_TRUE(testkit::eventually([&] { return idle.controller->range_available(ByteRange{0, 65'536}); }));
    cdn.outage(idle.path, testkit::CdnOutage{.length = idle_ms(kNobodyListens + kServesAgainAfter),
                                             .status = 503,
                                             .silent = idle.row.silent});
    if (idle.row.stream_mode) {
      idle.controller->enter_stream_mode_and_ask_ahead();
    } else {
      idle.controller->fetch(ByteRange{kFarRange, 65'536});
    }
  }
  for (IdleFile& idle : files) {
    ASSERT_TRUE(testkit::eventually([&] { return cdn.log(idle.path).size() > 1; })) << idle.row.name;
    idle.first_failure = cdn.log(idle.path)[1].at;
  }
  std::this_thread::sleep_until(files.back().first_failure + kNobodyListens);

  for (const IdleFile& idle : files) {
    SCOPED_TRACE(idle.row.name);
    const std::chrono::steady_clock::time_point start = idle.first_failure;
    const std::size_t in_two_minutes = requests_between(cdn, idle.path, start, start + 120s);
    const std::size_t in_the_second = requests_between(cdn, idle.path, start + 60s, start + 120s);
    ::testing::Test::RecordProperty(std::string(idle.row.name) + "_requests", static_cast<int>(in_two_minutes));
    ::testing::Test::RecordProperty(std::string(idle.row.name) + "_second_minute", static_cast<int>(in_the_second));
    EXPECT_LE(in_two_minutes, 15u);
    EXPECT_LE(in_the_second, 5u);
  }
  // A failure line a failed exchange at most.
  const std::size_t failure_lines = log.messages(kFetchReceiveLogTarget).size();
  ::testing::Test::RecordProperty("failure_lines", static_cast<int>(failure_lines));
  EXPECT_LE(failure_lines, 4 * 15u);

  // Every reader starts waiting at once: bytes the download asked for and
  // holds, which the server serves again a few seconds later.
  std::vector<std::future<std::chrono::steady_clock::time_point>> reads;
  const std::chrono::steady_clock::time_point readers_start = std::chrono::steady_clock::now();
  for (IdleFile& idle : files) {
    const std::uint64_t at = idle.row.stream_mode ? 65'536 : kFarRange;
    reads.push_back(std::async(std::launch::async, [&idle, at] {
      std::vector<std::uint8_t> buffer(100);
      EXPECT_TRUE(idle.file->seek(SeekFrom::start(at)));
      Result<std::size_t> read = idle.file->read(buffer);
      EXPECT_TRUE(read) << idle.row.name << ": " << read.error().diagnostic();
      return std::chrono::steady_clock::now();
    }));
  }
  for (std::size_t index = 0; index < files.size(); ++index) {
    const IdleFile& idle = files[index];
    SCOPED_TRACE(idle.row.name);
    const std::chrono::steady_clock::time_point read_at = reads[index].get();
    const std::chrono::steady_clock::time_point serves_again = idle.first_failure + kNobodyListens + kServesAgainAfter;
    ASSERT_TRUE(testkit::eventually(
        [&] { return requests_between(cdn, idle.path, readers_start, std::chrono::steady_clock::now()) > 0; }));
    std::chrono::steady_clock::time_point first_try = std::chrono::steady_clock::time_point::max();
    for (const testkit::CdnLogEntry& entry : cdn.log(idle.path)) {
      if (entry.at >= readers_start) first_try = std::min(first_try, entry.at);
    }
    ::testing::Test::RecordProperty(std::string(idle.row.name) + "_first_try_ms",
                                    static_cast<int>(idle_ms(first_try - readers_start).count()));
    ::testing::Test::RecordProperty(std::string(idle.row.name) + "_bytes_after_ms",
                                    static_cast<int>(idle_ms(read_at - serves_again).count()));
    EXPECT_LE(first_try - readers_start, params.maximum_retry_delay + 1s);
    EXPECT_LE(read_at - serves_again, params.maximum_retry_delay + 1s);
  }
  session->shutdown();
}

}  // namespace
}  // namespace qs
