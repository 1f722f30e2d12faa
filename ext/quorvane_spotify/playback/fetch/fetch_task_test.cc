/*
 * Tests FetchTask over a temporary output file whose range requests a RecordingRequester only
 * records, so no bytes ever arrive unless a test feeds them in. Table-driven cases set the shared
 * status (downloaded and requested sets, streaming mode, throughput, read position, requests under
 * way), call handle_command or top_up, and compare the issued ranges as text. Later tests feed
 * DownloadEvents to handle_event and check the ping and throughput estimates and their log lines,
 * writes into the file, the hand-over of the finished file through the one-shot channel, and the
 * waiting reader's deadline.
 */
#include "playback/fetch/fetch_task.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "temporary_folder.h"
#include "testkit/byte_range_sets.h"
#include "testkit/log_capture.h"
#include "testkit/run_awaitable.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using testkit::LogCapture;

// Default size of the fixture's file; the end and past-the-end cases fetch from this offset.
constexpr std::uint64_t kTaskFileSize = 5'000'000;
// Log target whose captured messages the estimate tests compare line by line.
constexpr std::string_view kReceiveTarget = "brackmoor_audio::fetch::receive";

using testkit::range_set_of;
using testkit::Span;

// Records the ranges the task asks for; refuses those after the first
// `accepted`, as the client's rate limit does.
class RecordingRequester final : public RangeRequester {
 public:
  // Keeps a reference to the fixture's vector, which must outlive this requester and the task that
  // owns it.
  explicit RecordingRequester(std::vector<ByteRange>& issued) : issued_(issued) {}
  // Refuses once as many ranges have been started as `accepted` allows; with `accepted` unset
  // nothing is refused. For example, with 1 the first prepare sees 0 issued and passes, its start
  // records it, and the next prepare sees 1 and fails.
  Result<RangeRequest> prepare(std::size_t, const std::string&, std::uint64_t offset, std::uint64_t length) override {
    if (accepted && issued_.size() >= *accepted)
      return fail(Error(ErrorKind::kResourceExhausted, "rate limited for at least another 1 seconds"));
    RangeRequest request;
    request.offset = offset;
    request.length = length;
    return request;
  }
  // Only records the range; it sends no events, so nothing downloads.
  void start(RangeRequest request, DownloadEventSender) override {
    issued_.push_back(ByteRange{request.offset, request.length});
  }
  // Public so a test can set it through the fixture's raw pointer after construction.
  std::optional<std::size_t> accepted;

 private:
  std::vector<ByteRange>& issued_;
};

// One task over a 5,000,000-byte file whose requests only get recorded.
struct TaskFixture {
  // Defaults to a nominal 40,000 bytes per second, which the cases' "3 s" limits turn into 120,000
  // bytes.
  explicit TaskFixture(std::uint64_t bytes_per_second = 40'000, std::uint64_t file_size = kTaskFileSize)
      : shared(std::make_shared<StreamedFileShared>("http://127.0.0.1:9/audio", file_size, bytes_per_second,
                                                    AudioFetchParams::get(), asio::any_io_executor())) {
    // The task takes ownership; the raw pointer stays valid only while the task lives.
    auto requester_owned = std::make_unique<RecordingRequester>(issued);
    requester = requester_owned.get();
    // The output file is created inside `folder` and sized to the whole file before the task gets
    // it.
    Result<platform::TempFile> output = platform::TempFile::create(folder.path());
    EXPECT_TRUE(output);
    EXPECT_TRUE(output->file().set_size(file_size));
    path = output->path();
    // The receiving end stays in the fixture; resetting it lets a test drop the only receiver.
    auto [completion_sender, receiver] = OneShot<platform::TempFile>::create();
    completion.emplace(std::move(receiver));
    // Only the sending end is handed to the task; the receiving end is not kept.
    auto [events, event_receiver] = UnboundedChannel<DownloadEvent>::create();
    task.emplace(shared, std::move(requester_owned), std::move(*output), std::move(completion_sender),
                 std::move(events));
  }

  // Replaces both sets under status_mutex, the lock the task and the helpers below also take.
  void set_status(const ByteRangeSet& downloaded, const ByteRangeSet& requested) {
    quorvane::MutexLock lock(shared->status_mutex);
    shared->download_status.downloaded = downloaded;
    shared->download_status.requested = requested;
  }
  std::string requested() {
    quorvane::MutexLock lock(shared->status_mutex);
    return to_string(shared->download_status.requested);
  }
  std::string downloaded() {
    quorvane::MutexLock lock(shared->status_mutex);
    return to_string(shared->download_status.downloaded);
  }

  // Declared first, so it is destroyed last, after the task and the temporary file it holds.
  quorvane::testing::TemporaryFolder folder;
  std::filesystem::path path;
  std::shared_ptr<StreamedFileShared> shared;
  std::vector<ByteRange> issued;
  // Non-owning; see the constructor.
  RecordingRequester* requester = nullptr;
  std::optional<CompletionReceiver> completion;
  // Optional so it can be emplaced once the file and both channels exist.
  std::optional<FetchTask> task;
};

// Issued ranges in the order started, concatenated with no separator; an empty string when none
// were.
std::string issued_text(const std::vector<ByteRange>& issued) {
  std::string text;
  for (const ByteRange& range : issued) text += to_string(range);
  return text;
}

// One handle_command case: the starting status, the fetched range, and the ranges it should issue
// as text.
struct FetchCase {
  const char* name;
  bool streaming;
  std::uint64_t throughput;
  std::initializer_list<Span> downloaded;
  std::initializer_list<Span> requested;
  ByteRange fetch;
  const char* issued;
  // Marks the fetch as one a reader waits on.
  bool waited_on = false;
  std::size_t read_aheads = 0;  // under way
};

// 40,000 bytes per second of nominal rate throughout: 3 s are 120,000 bytes.
const FetchCase kFetchCases[] = {
    {"widened to the least request", false, 0, {}, {}, {1000, 10}, "[1000, 66536)"},
    {"clipped at the end", false, 0, {}, {}, {4'990'000, 100}, "[4990000, 5000000)"},
    // The least request from the first byte missing, not a sliver after what is asked.
    {"widened from what is missing", false, 0, {}, {{0, 65536}}, {50'000, 30'000}, "[65536, 131072)"},
    {"a second at the measured rate", true, 100'000, {}, {}, {0, 10}, "[0, 100000)"},
    {"at most 3 s at the file's rate", true, 300'000, {}, {{0, 65536}}, {0, 100'000}, "[65536, 185536)"},
    {"below the least size in stream mode", true, 1000, {}, {}, {0, 10}, "[0, 65536)"},
    {"waited on in stream mode", true, 300'000, {}, {}, {0, 10}, "[0, 65536)", true},
    {"a read-ahead while one is under way", true, 300'000, {}, {}, {0, 10}, "[0, 120000)", false, 1},
    {"a read-ahead while two are under way", true, 300'000, {}, {}, {0, 10}, "", false, 2},
    {"waited on while two read-aheads are under way", true, 300'000, {}, {}, {0, 10}, "[0, 65536)", true, 2},
    {"wholly downloaded", false, 0, {{0, 100'000}}, {}, {1000, 10}, ""},
    {"wholly requested", false, 0, {}, {{0, 100'000}}, {1000, 10}, ""},
    {"up to what follows, the least request after", false, 0, {{10'000, 20'000}}, {{30'000, 40'000}}, {0, 65536},
     "[0, 10000)[20000, 30000)[40000, 105536)"},
    {"at the end", false, 0, {}, {}, {kTaskFileSize, 10}, ""},
    {"past the end", false, 0, {}, {}, {kTaskFileSize + 1000, 10}, ""},
    {"a length that would wrap", false, 0, {}, {}, {4'999'000, UINT64_MAX}, "[4999000, 5000000)"},
};

// For example "at most 3 s at the file's rate": 300,000 bytes per second is measured, but 3 s at
// 40,000 caps the request at 120,000 bytes from the first missing byte, 65,536, giving [65536,
// 185536).
TEST(FetchTask, RequestsWhatIsNeitherDownloadedNorRequested) {
  for (const FetchCase& c : kFetchCases) {
    SCOPED_TRACE(c.name);
    TaskFixture fixture;
    fixture.shared->set_download_streaming(c.streaming);
    fixture.shared->set_throughput(c.throughput);
    fixture.set_status(range_set_of(c.downloaded), range_set_of(c.requested));
    {
      quorvane::MutexLock lock(fixture.shared->status_mutex);
      // Each read-ahead starts at 4,000,000 plus 65,536 per index, far from every fetched range,
      // so it only counts as under way.
      for (std::size_t i = 0; i < c.read_aheads; ++i) {
        fixture.shared->begin_request(ByteRange{4'000'000 + 65536 * i, 65536}, StreamedFileShared::AskedBy::kReadAhead,
                                      std::stop_source());
      }
    }
    ASSERT_TRUE(fixture.task->handle_command(FetchCommand{c.fetch, c.waited_on}));
    EXPECT_EQ(issued_text(fixture.issued), c.issued);
    ByteRangeSet requested = range_set_of(c.requested);
    // The expected requested set is the starting one plus every issued range, as each issued range
    // must be marked requested.
    for (const ByteRange& range : fixture.issued) requested.add_range(range);
    EXPECT_EQ(fixture.requested(), to_string(requested));
  }
}

// Downloaded [10000, 20000) splits the fetch of [0, 65536) into [0, 10000) and then a range from
// 20,000; with one accepted, the second is refused.
TEST(FetchTask, EndsWithARefusedRequestKeepingTheEarlierOnes) {
  TaskFixture fixture;
  fixture.set_status(range_set_of({{10'000, 20'000}}), {});
  fixture.requester->accepted = 1;
  Result<void> refused = fixture.task->handle_command(FetchCommand{{0, 65536}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::kResourceExhausted);
  // The refused range is not left marked as requested; the earlier one stays.
  EXPECT_EQ(fixture.requested(), "{[0, 10000)}");
}

// What is under way when the prefetch looks.
enum class UnderWay { kNothing, kReadAhead, kTwoReadAheads, kForAReader };

// One top_up case: mode, what is under way, measured rate and ping, read position and status.
struct PrefetchCase {
  const char* name;
  bool streaming;
  UnderWay under_way;
  std::uint64_t throughput;
  std::uint64_t ping_ms;
  std::uint64_t read_position;
  std::initializer_list<Span> downloaded;
  std::initializer_list<Span> requested;
  const char* issued;
};

// 40,000 bytes per second of nominal rate throughout.
const PrefetchCase kPrefetchCases[] = {
    // 4.0 x 0.5 s x 40,000 = 80,000 wanted, 65,536 pending: 14,464 more, widened.
    {"tops up to the nominal rate", true, UnderWay::kNothing, 0, 0, 0, {}, {{0, 65536}}, "[65536, 131072)"},
    {"enough pending", true, UnderWay::kNothing, 0, 0, 0, {}, {{0, 80'000}}, ""},
    // 0.2 s x 1,000,000 = 200,000 beats 4.0 x 0.2 s x 40,000 = 32,000; widened
    // to the throughput, at most 3 s at the file's rate.
    {"tops up to the measured rate", true, UnderWay::kNothing, 1'000'000, 200, 0, {}, {{0, 65536}},
     "[65536, 185536)"},
    {"the gap after the read position", true, UnderWay::kNothing, 0, 0, 200'000, {}, {{0, 65536}},
     "[200000, 265536)"},
    {"the earliest gap when none follows", true, UnderWay::kNothing, 0, 0, 4'900'000, {{4'900'000, kTaskFileSize}},
     {{0, 65536}}, "[65536, 131072)"},
    {"the earliest gap at the end", true, UnderWay::kNothing, 0, 0, kTaskFileSize, {{100'000, kTaskFileSize}},
     {{0, 65536}}, "[65536, 100000)"},
    {"nothing missing", true, UnderWay::kNothing, 0, 0, 0, {{0, kTaskFileSize}}, {}, ""},
    {"random-access mode", false, UnderWay::kNothing, 0, 0, 0, {}, {{0, 65536}}, ""},
    // One more waits for its turn.
    {"a read-ahead under way", true, UnderWay::kReadAhead, 0, 0, 0, {}, {{0, 65536}}, "[65536, 131072)"},
    {"two read-aheads under way", true, UnderWay::kTwoReadAheads, 0, 0, 0, {}, {{0, 65536}}, ""},
    {"a request for a reader under way", true, UnderWay::kForAReader, 0, 0, 0, {}, {{0, 65536}}, ""},
};

TEST(FetchTask, PrefetchesInStreamModeWhenNothingIsUnderWay) {
  for (const PrefetchCase& c : kPrefetchCases) {
    SCOPED_TRACE(c.name);
    TaskFixture fixture;
    fixture.shared->set_download_streaming(c.streaming);
    fixture.shared->set_throughput(c.throughput);
    fixture.shared->set_ping_time_ms(c.ping_ms);
    fixture.shared->set_read_position(c.read_position);
    fixture.set_status(range_set_of(c.downloaded), range_set_of(c.requested));
    {
      quorvane::MutexLock lock(fixture.shared->status_mutex);
      // Taken under status_mutex, as in the fetch test; both read-aheads sit apart from the gaps
      // top_up looks at.
      if (c.under_way == UnderWay::kReadAhead || c.under_way == UnderWay::kTwoReadAheads) {
        fixture.shared->begin_request(ByteRange{0, 65536}, StreamedFileShared::AskedBy::kReadAhead, {});
      }
      if (c.under_way == UnderWay::kTwoReadAheads) {
        fixture.shared->begin_request(ByteRange{4'000'000, 65536}, StreamedFileShared::AskedBy::kReadAhead, {});
      }
      if (c.under_way == UnderWay::kForAReader) {
        // A request a reader waits on, in contrast to a read-ahead; the table expects nothing
        // issued then.
        fixture.shared->begin_request(ByteRange{4'000'000, 65536}, StreamedFileShared::AskedBy::kWaitingRead, {});
      }
    }
    // Succeeds in every case; the cases differ only in what gets issued.
    ASSERT_TRUE(fixture.task->top_up());
    EXPECT_EQ(issued_text(fixture.issued), c.issued);
  }
}

DownloadEvent first_byte(std::chrono::nanoseconds elapsed) { return DownloadEvent{DownloadEvent::FirstByteTime{elapsed}}; }
DownloadEvent throughput(std::uint64_t rate) { return DownloadEvent{DownloadEvent::Throughput{rate}}; }

// The estimate starts at 500 ms; a log line comes only when the estimate changes, so the 100 ms
// sample, leaving it at 400, logs nothing.
TEST(FetchTask, EstimatesTheTimeToFirstByte) {
  LogCapture log;
  TaskFixture fixture;
  EXPECT_EQ(fixture.shared->ping_time(), 500ms);
  const struct {
    std::chrono::nanoseconds sample;
    std::uint64_t estimate_ms;
  } steps[] = {{200ms, 200}, {400ms, 300}, {900ms, 400}, {100ms, 400}, {3s, 900}};
  for (const auto& step : steps) {
    ASSERT_TRUE(fixture.task->handle_event(first_byte(step.sample)));
    EXPECT_EQ(fixture.shared->ping_time_ms(), step.estimate_ms) << step.sample.count();
  }
  // The 3 s sample is first clamped to the 1,500 ms maximum, as the log shows, before the estimate
  // moves to 900 ms.
  EXPECT_EQ(fixture.shared->ping_time(), 900ms);
  EXPECT_EQ(log.messages(kReceiveTarget), (std::vector<std::string>{
                                       "Time to first byte now estimated as: 200 ms",
                                       "Time to first byte now estimated as: 300 ms",
                                       "Time to first byte now estimated as: 400 ms",
                                       "Time to first byte 3000 ms exceeds maximum 1500, setting to maximum",
                                       "Time to first byte now estimated as: 900 ms",
                                   }));
}

// The 4,000 sample is raised to the minimum, 8,192; the 10,000 sample then gives (8,192 + 10,000)
// / 2 = 9,096.
TEST(FetchTask, EstimatesTheThroughput) {
  LogCapture log;
  TaskFixture fixture;
  ASSERT_TRUE(fixture.task->handle_event(throughput(4000)));
  EXPECT_EQ(fixture.shared->throughput(), 8192u);
  ASSERT_TRUE(fixture.task->handle_event(throughput(10'000)));
  EXPECT_EQ(fixture.shared->throughput(), 9096u);
  EXPECT_EQ(log.messages(kReceiveTarget), (std::vector<std::string>{
                                       "Throughput 4 kbps lower than minimum 8, setting to minimum",
                                       "Throughput now estimated as: 8 kbps",
                                       "Throughput now estimated as: 9 kbps",
                                   }));
}

DownloadEvent data(std::uint64_t offset, std::string bytes) {
  return DownloadEvent{DownloadEvent::Data{offset, std::move(bytes)}};
}

// Reads from the file's current position until a read fails or returns zero, so the whole content
// comes back only from a rewound file.
std::string read_file(platform::File& file) {
  std::string bytes;
  std::uint8_t buffer[4096];
  for (;;) {
    Result<std::size_t> count = file.read(buffer);
    if (!count || *count == 0) return bytes;
    bytes.append(reinterpret_cast<const char*>(buffer), *count);
  }
}

// The finished file, or nothing when none came.
asio::awaitable<std::optional<platform::TempFile>> finished_file(CompletionReceiver& completion) {
  // A failed receive, such as one whose sender was dropped, yields nothing.
  Result<platform::TempFile> file = co_await completion.receive();
  if (!file) co_return std::nullopt;
  co_return std::move(*file);
}

TEST(FetchTask, HandsTheFileOverOnceTheBytesFromZeroReachItsEnd) {
  // A 10-byte file, so three small events cover it.
  TaskFixture fixture(40'000, 10);
  // True while the task goes on; the bytes from zero do not reach the end yet.
  EXPECT_EQ(*fixture.task->handle_event(data(6, "6789")), true);
  EXPECT_EQ(*fixture.task->handle_event(data(3, "345")), true);  // the start is still missing
  EXPECT_EQ(fixture.downloaded(), "{[3, 10)}");
  // False once [0, 10) is downloaded: the file has been handed over.
  EXPECT_EQ(*fixture.task->handle_event(data(0, "012")), false);
  EXPECT_EQ(fixture.downloaded(), "{[0, 10)}");

  std::optional<platform::TempFile> finished = testkit::run_awaitable(finished_file(*fixture.completion));
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->path(), fixture.path);
  EXPECT_EQ(read_file(finished->file()), "0123456789");  // rewound

  // After hand-over the task no longer has its output, so more data fails as aborted.
  Result<bool> late = fixture.task->handle_event(data(0, "0"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind(), ErrorKind::kAborted);
  EXPECT_EQ(late.error().error().diagnostic(), "Output");
}

// Bytes that came at a trickle wake a waiting reader but do not put its
// limit off; any other bytes do.
TEST(FetchTask, PutsOffAWaitingReadersLimitOnlyForBytesThatCameFastEnough) {
  TaskFixture fixture(40'000, 10);
  std::optional<std::chrono::steady_clock::time_point> began;
  {
    quorvane::MutexLock lock(fixture.shared->status_mutex);
    // Registers a waiting reader so the task has a deadline to put off; its limit is read at once
    // as the baseline.
    fixture.shared->begin_watch([] {});
    began = fixture.shared->waiting_deadline();
  }
  // Lets the clock move, so a deadline put off later is strictly later than the baseline.
  std::this_thread::sleep_for(10ms);
  // The third field marks these bytes as having come at a trickle.
  EXPECT_EQ(*fixture.task->handle_event(DownloadEvent{DownloadEvent::Data{0, "01", true}}), true);
  {
    quorvane::MutexLock lock(fixture.shared->status_mutex);
    EXPECT_EQ(fixture.shared->waiting_deadline(), began);
  }
  // Ordinary bytes do put the deadline off, compared below.
  EXPECT_EQ(*fixture.task->handle_event(data(2, "23")), true);
  EXPECT_EQ(fixture.downloaded(), "{[0, 4)}");
  quorvane::MutexLock lock(fixture.shared->status_mutex);
  EXPECT_GT(fixture.shared->waiting_deadline(), began);
  // Ends the watch begun above while still holding the lock.
  fixture.shared->end_watch();
}

TEST(FetchTask, WritesNothingPastTheEndOfTheFile) {
  TaskFixture fixture(40'000, 10);
  // Bytes 10 to 12 fall past the 10-byte end and are dropped; [8, 10) is kept.
  EXPECT_EQ(*fixture.task->handle_event(data(8, "89abc")), true);
  // Lies wholly past the end; neither the set nor the file grows.
  EXPECT_EQ(*fixture.task->handle_event(data(12, "zz")), true);
  EXPECT_EQ(fixture.downloaded(), "{[8, 10)}");
  EXPECT_EQ(std::filesystem::file_size(fixture.path), 10u);
}

TEST(FetchTask, FailsWhenNobodyTakesTheFinishedFile) {
  // A 4-byte file, so one event completes it and triggers the hand-over.
  TaskFixture fixture(40'000, 4);
  fixture.completion.reset();
  Result<bool> handed = fixture.task->handle_event(data(0, "0123"));
  ASSERT_FALSE(handed);
  EXPECT_EQ(handed.error().kind(), ErrorKind::kAborted);
  EXPECT_EQ(handed.error().error().diagnostic(), "Channel");
  // The temporary file is removed along with the dropped TempFile.
  EXPECT_FALSE(std::filesystem::exists(fixture.path));  // dropped with its file
}

}  // namespace
}  // namespace qs
