// A streamed file read as playback reads it, in real time, over a link a
// little faster than the file: bursts of 16 KiB or even small pieces,
// throttled from the open on or once the file plays. The reader waits only
// for bytes that have not come: no longer than its start-up, or than the
// link's own pacing; a seek into the bytes that came plays them and reads on
// without a wait; an outage costs no more than what it outlasts of the audio
// in hand, the back-off's cap and a round trip. Each row reads 30 s of a file
// in real time, a test of its own.
#include "playback/fetch/audio_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/asio_coroutine_warnings.h"
#include "base/in_optional.h"
#include "fake_http_server.h"
#include "testkit/fake_cdn.h"
#include "testkit/fake_playback_session.h"
#include "testkit/run_awaitable.h"
#include "testkit/slow_link.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using PlayClock = StreamedFileShared::Clock;

// The file's bytes a second (128 kbit/s), its format's nominal rate, and its
// length.
constexpr std::uint64_t kPlayRate = 16'000;
constexpr std::uint64_t kPlaySeconds = 30;
constexpr std::uint64_t kPlayedSize = kPlayRate * kPlaySeconds;

// What the link's own pieces may hold back from a reader that caught up with
// them: one piece's time on the link (16 KiB every 0.83 s at 1.24 times the
// rate), and a loaded machine's half a second.
std::chrono::milliseconds link_pacing(double times, std::size_t piece) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(1000.0 * static_cast<double>(piece) /
                                                             (times * static_cast<double>(kPlayRate)))) +
         500ms;
}

const FileId kPlayedFile = FileId::from_raw(std::string_view("\x5a\x4b\x3c\x2d\x1e\x0f\x70\x61\x52\x43", 10));

std::chrono::milliseconds as_ms(PlayClock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration);
}

// A session and a content server holding the file, on loopback, through a
// link that may black out.
struct PlayedFile {
  PlayedFile() : bytes(quorvane::testing::pattern_bytes(0, kPlayedSize)) {
    testkit::FakePlaybackSessionOptions options;
    // Many ranges: the per-domain budget's clock moves 30 s at every look.
    options.http.monotonic_clock = [] {
      static std::atomic<std::int64_t> looks{0};
      return PlayClock::time_point(30s * looks.fetch_add(1));
    };
    session = testkit::FakePlaybackSession::create(std::move(options));
    session->set_cdn_urls(kPlayedFile, {link.through(cdn.add_file("/played", bytes))});
  }
  ~PlayedFile() { session->shutdown(); }

  std::optional<AudioFileSource> open() {
    auto opening = [this]() -> asio::awaitable<std::optional<AudioFileSource>> {
      Result<AudioFileSource> opened = co_await AudioFileSource::open(session, kPlayedFile, kPlayRate);
      if (!opened) co_return std::nullopt;
      co_return std::move(*opened);
    };
    return testkit::run_awaitable(opening(), 30s);
  }
  // The bytes contiguous from `position` that have come.
  std::uint64_t present_from(AudioFileSource& file, std::uint64_t position) {
    StreamedFileShared& shared = *file.streamed()->shared();
    quorvane::MutexLock lock(shared.status_mutex);
    return shared.download_status.downloaded.contained_length_from_value(position);
  }

  std::string bytes;
  testkit::FakeCdn cdn;
  testkit::SlowLink link{cdn.server().port(), 0ms};
  std::shared_ptr<testkit::FakePlaybackSession> session;
};

// Reads the file as playback does: its decoder reads up to 64 KiB of what is
// contiguous whenever it has played what it read, and plays `kPlayRate`
// bytes a second, what is due every 50 ms. A read that blocks holds the
// playing clock: a wait is heard as silence. A wait that reaches the
// reader's limit is read again: it goes on until the bytes come.
class RealTimePlayer {
 public:
  RealTimePlayer(ByteSource& file, const std::string& expected, PlayClock::time_point opened)
      : file_(file), expected_(expected), opened_(opened) {
    Result<std::uint64_t> at = file_.seek(SeekFrom::current(0));
    EXPECT_TRUE(at);
    played_ = read_to_ = at.value_or(0);
  }

  // Plays `playing` of audio, or to the end of the file.
  void play_for(std::chrono::milliseconds playing) {
    play(std::min(kPlayedSize, played_ + kPlayRate * static_cast<std::uint64_t>(playing.count()) / 1000));
  }
  void play_to_end() { play(kPlayedSize); }
  // What it read but did not play is dropped.
  void seek(std::uint64_t position) {
    ASSERT_TRUE(file_.seek(SeekFrom::start(position)));
    played_ = read_to_ = position;
  }

  std::uint64_t position() const { return played_; }
  bool exact() const { return exact_; }
  // From the open to the first bytes.
  std::optional<std::chrono::milliseconds> start_up() const { return start_up_; }
  // The longest wait after the first bytes, and when it began.
  std::chrono::milliseconds longest_wait() const { return longest_wait_; }
  PlayClock::time_point longest_wait_began() const { return longest_wait_began_; }

 private:
  void play(std::uint64_t until) {
    const PlayClock::time_point began = PlayClock::now();
    const std::uint64_t from = played_;
    PlayClock::duration held{0};  // waits, which stop the playing clock
    while (played_ < until) {
      const auto playing = std::chrono::duration_cast<std::chrono::microseconds>(PlayClock::now() - began - held);
      const std::uint64_t due =
          std::min(until, from + kPlayRate * static_cast<std::uint64_t>(playing.count()) / 1'000'000);
      while (played_ < due || !start_up_) {
        if (played_ == read_to_) {
          ASSERT_NO_FATAL_FAILURE(held += read_next());
        }
        played_ = std::min(read_to_, std::max(due, played_));
        if (!start_up_) break;
      }
      if (played_ < until) std::this_thread::sleep_for(50ms);
    }
  }

  // Reads the decoder's next buffer; the time it waited.
  PlayClock::duration read_next() {
    std::vector<std::uint8_t> buffer(64 * 1024);
    const std::uint64_t wanted = std::min<std::uint64_t>(buffer.size(), kPlayedSize - read_to_);
    const PlayClock::time_point asked = PlayClock::now();
    Result<std::size_t> read = file_.read(std::span(buffer).first(wanted));
    while (!read && read.error().kind() == ErrorKind::kDeadlineExceeded) {
      // The reader's limit: the wait goes on.
      read = file_.read(std::span(buffer).first(wanted));
    }
    const PlayClock::time_point came = PlayClock::now();
    EXPECT_TRUE(read) << read.error().diagnostic();
    if (!read || *read == 0) {
      ADD_FAILURE() << "nothing read at " << read_to_;
      return came - asked;
    }
    if (!start_up_) {
      start_up_ = as_ms(came - opened_);
    } else if (came - asked > longest_wait_) {
      longest_wait_ = as_ms(came - asked);
      longest_wait_began_ = asked;
    }
    exact_ = exact_ && std::memcmp(buffer.data(), expected_.data() + read_to_, *read) == 0;
    read_to_ += *read;
    return came - asked;
  }

  ByteSource& file_;
  const std::string& expected_;
  const PlayClock::time_point opened_;
  std::uint64_t played_ = 0;   // the file's bytes heard
  std::uint64_t read_to_ = 0;  // and read
  bool exact_ = true;
  std::optional<std::chrono::milliseconds> start_up_;
  std::chrono::milliseconds longest_wait_{0};
  PlayClock::time_point longest_wait_began_;
};

// The link: `times` the file's rate, in pieces of `piece` bytes (bursts of
// 16 KiB, or small ones evenly); the file played from its open on, or after
// a load that read its first 128 KiB and its last 64 KiB, as a decoder's
// probe does.
struct LinkRow {
  const char* name;
  double times;
  std::size_t piece;
  bool after_a_load;
};

// Each body paced on its own, its first piece at once, as a link with a
// burst allowance sends it.
void set_link(testkit::FakeCdn& cdn, double times, std::size_t piece) {
  cdn.set_default("/played",
                  testkit::CdnScript{.bytes_per_second = static_cast<std::uint64_t>(times * kPlayRate), .piece = piece});
}

const LinkRow kLinkRows[] = {
    {"OneAndAHalfTimesInBurstsFromTheOpen", 1.5, 16 * 1024, false},
    {"OneAndAHalfTimesInBurstsAfterALoad", 1.5, 16 * 1024, true},
    {"OneAndAHalfTimesEvenlyFromTheOpen", 1.5, 2 * 1024, false},
    {"OneAndAHalfTimesEvenlyAfterALoad", 1.5, 2 * 1024, true},
    {"OnePointTwoFourTimesInBurstsFromTheOpen", 1.24, 16 * 1024, false},
    {"OnePointTwoFourTimesInBurstsAfterALoad", 1.24, 16 * 1024, true},
    {"OnePointTwoFourTimesEvenlyFromTheOpen", 1.24, 2 * 1024, false},
    {"OnePointTwoFourTimesEvenlyAfterALoad", 1.24, 2 * 1024, true},
};

// Reads what a decoder's probe reads of a file before it plays, in 64 KiB
// buffers behind the service's 167-byte header: its first 128 KiB and its
// last 64 KiB; it plays from just past its headers then.
constexpr std::uint64_t kHeader = 167;

void read_as_a_load(ByteSource& file) {
  std::vector<std::uint8_t> buffer(64 * 1024);
  const auto read_from = [&](std::uint64_t at, std::uint64_t end) {
    ASSERT_TRUE(file.seek(SeekFrom::start(at)));
    while (at < end) {
      Result<std::size_t> read = file.read(std::span(buffer).first(std::min<std::uint64_t>(buffer.size(), end - at)));
      ASSERT_TRUE(read) << read.error().diagnostic();
      at += *read;
    }
  };
  ASSERT_NO_FATAL_FAILURE(read_from(kHeader, kHeader + 128 * 1024));
  ASSERT_NO_FATAL_FAILURE(read_from(kPlayedSize - 65'307, kPlayedSize));
  ASSERT_TRUE(file.seek(SeekFrom::start(kHeader + 4096)));
}

class RealTimeReading : public ::testing::TestWithParam<LinkRow> {};

// No read waits longer than the reader's start-up (from the open to its first
// bytes, the load's reads among them), or the link's own pacing.
TEST_P(RealTimeReading, WaitsNoLongerThanItsStartUp) {
  const LinkRow& row = GetParam();
  PlayedFile played;
  set_link(played.cdn, row.times, row.piece);
  const PlayClock::time_point opened = PlayClock::now();
  std::optional<AudioFileSource> file = played.open();
  ASSERT_TRUE(file);
  if (row.after_a_load) {
    ASSERT_NO_FATAL_FAILURE(read_as_a_load(*file));
  }
  file->fetch_controller()->enter_stream_mode_and_ask_ahead();
  RealTimePlayer player(*file, played.bytes, opened);
  ASSERT_NO_FATAL_FAILURE(player.play_to_end());
  EXPECT_TRUE(player.exact());
  ASSERT_TRUE(player.start_up());
  ::testing::Test::RecordProperty("start_up_ms", static_cast<int>(player.start_up()->count()));
  ::testing::Test::RecordProperty("longest_wait_ms", static_cast<int>(player.longest_wait().count()));
  ::testing::Test::RecordProperty("requests", static_cast<int>(played.cdn.log("/played").size()));
  EXPECT_LE(player.longest_wait(), std::max(*player.start_up(), link_pacing(row.times, row.piece)))
      << "after " << as_ms(player.longest_wait_began() - opened).count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(Links, RealTimeReading, ::testing::ValuesIn(kLinkRows),
                         [](const ::testing::TestParamInfo<LinkRow>& row) { return std::string(row.param.name); });

// 10 s in, over a link of 1.5 times the rate in bursts, the reader seeks on
// to where the bytes that came hold 4.4 s or 2.5 s more: it plays them and
// reads on to the end without a wait of a second.
class RealTimeSeek : public ::testing::TestWithParam<int> {};

TEST_P(RealTimeSeek, IntoTheBytesThatCameReadsOnWithoutAWait) {
  const std::uint64_t left = static_cast<std::uint64_t>(GetParam()) * kPlayRate / 1000;
  PlayedFile played;
  set_link(played.cdn, 1.5, 16 * 1024);
  const PlayClock::time_point opened = PlayClock::now();
  std::optional<AudioFileSource> file = played.open();
  ASSERT_TRUE(file);
  file->fetch_controller()->enter_stream_mode_and_ask_ahead();
  RealTimePlayer player(*file, played.bytes, opened);
  ASSERT_NO_FATAL_FAILURE(player.play_for(10s));
  const std::uint64_t present_to = player.position() + played.present_from(*file, player.position());
  ASSERT_GT(present_to, player.position() + left) << "less came than the row seeks into";
  const std::uint64_t target = present_to - left;
  ASSERT_NO_FATAL_FAILURE(player.seek(target));
  const PlayClock::time_point sought = PlayClock::now();
  ASSERT_NO_FATAL_FAILURE(player.play_to_end());
  EXPECT_TRUE(player.exact());
  const std::chrono::milliseconds after_seek =
      player.longest_wait_began() >= sought ? player.longest_wait() : std::chrono::milliseconds(0);
  ::testing::Test::RecordProperty("longest_wait_after_seek_ms", static_cast<int>(after_seek.count()));
  EXPECT_LE(after_seek, link_pacing(1.5, 16 * 1024)) << "after " << as_ms(player.longest_wait_began() - sought).count()
                                     << " ms from the seek";
}

INSTANTIATE_TEST_SUITE_P(BeforeTheEndOfWhatCame, RealTimeSeek, ::testing::Values(4400, 2500),
                         [](const ::testing::TestParamInfo<int>& row) { return fmt::format("{}Ms", row.param); });

// 4 s in, over a link of 1.5 times the rate in bursts, nothing passes for a
// while, a body under way or a new request: the file is read whole and
// exact, and the reader waits no longer than what the outage outlasts of the
// audio in hand, the back-off's cap and a round trip (loopback: none; a
// loaded machine's 300 ms besides).
class RealTimeOutage : public ::testing::TestWithParam<int> {};

TEST_P(RealTimeOutage, CostsNoMoreThanItOutlastsTheAudioInHand) {
  const std::chrono::milliseconds outage(GetParam());
  PlayedFile played;
  set_link(played.cdn, 1.5, 16 * 1024);
  const PlayClock::time_point opened = PlayClock::now();
  std::optional<AudioFileSource> file = played.open();
  ASSERT_TRUE(file);
  file->fetch_controller()->enter_stream_mode_and_ask_ahead();
  RealTimePlayer player(*file, played.bytes, opened);
  ASSERT_NO_FATAL_FAILURE(player.play_for(4s));
  const PlayClock::time_point armed = PlayClock::now();
  const std::uint64_t in_hand = played.present_from(*file, player.position());
  played.link.black_out(outage);
  ASSERT_NO_FATAL_FAILURE(player.play_to_end());
  EXPECT_TRUE(player.exact());

  const PlayClock::time_point runs_out = armed + std::chrono::milliseconds(in_hand * 1000 / kPlayRate);
  const auto bound = std::max<PlayClock::duration>(armed + outage - runs_out, PlayClock::duration::zero()) +
                     AudioFetchParams::get().maximum_retry_delay + 300ms;
  ::testing::Test::RecordProperty("in_hand_ms", static_cast<int>(in_hand * 1000 / kPlayRate));
  ::testing::Test::RecordProperty("longest_wait_ms", static_cast<int>(player.longest_wait().count()));
  ::testing::Test::RecordProperty("bound_ms", static_cast<int>(as_ms(bound).count()));
  EXPECT_LE(player.longest_wait(), std::max<PlayClock::duration>(bound, link_pacing(1.5, 16 * 1024)))
      << "from " << as_ms(player.longest_wait_began() - armed).count() << " ms after the outage began";
}

INSTANTIATE_TEST_SUITE_P(FromFourSecondsIn, RealTimeOutage, ::testing::Values(3000, 6000, 9000, 11000, 14000),
                         [](const ::testing::TestParamInfo<int>& row) { return fmt::format("{}Ms", row.param); });

}  // namespace
}  // namespace qs
