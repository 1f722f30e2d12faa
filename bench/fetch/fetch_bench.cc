// The audio fetch beside its anchors:
//   - a 50 MB file played through in stream mode from a loopback FakeCdn,
//     beside the curl program fetching the same file in one request from the
//     same server (the gap is our ranges, temporary file and waits);
//   - sequential 64 KiB reads of a downloaded 20 MB file through the streamed
//     reader, beside pread of a plain file of the same size;
//   - adding and removing one range in a set of 1, 10 and 100 ranges, beside
//     the same insert and erase on a std::vector.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/asio_coroutine_warnings.h"
#include "child_process.h"
#include "fake_http_server.h"
#include "playback/fetch/audio_file.h"
#include "playback/fetch/range_set.h"
#include "temporary_folder.h"
#include "testkit/fake_cdn.h"
#include "testkit/fake_playback_session.h"
#include "testkit/run_awaitable.h"

namespace qs {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kStreamedSize = 50'000'000;
constexpr std::uint64_t kReadSize = 20'000'000;
constexpr std::size_t kReadBuffer = 64 * 1024;
constexpr std::uint64_t kBytesPerSecond = 40'960;  // a 320 kbit/s file

const FileId kStreamedFile = FileId::from_raw(std::string_view("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10));
const FileId kReadFile = FileId::from_raw(std::string_view("\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a", 10));

// The server, the session and the files, made once for the run.
struct Fixture {
  testkit::FakeCdn cdn;
  std::shared_ptr<testkit::FakePlaybackSession> session;
  std::string streamed_url;
  quorvane::testing::TemporaryFolder folder;
  std::filesystem::path plain_file = folder.path() / "plain";

  Fixture() {
    testkit::FakePlaybackSessionOptions options;
    // Every cell of the per-domain budget is free: its clock moves 30 s at every look.
    options.http.monotonic_clock = [] {
      static std::atomic<std::int64_t> looks{0};
      return std::chrono::steady_clock::time_point(30s * looks.fetch_add(1));
    };
    session = testkit::FakePlaybackSession::create(std::move(options));
    streamed_url = cdn.add_file("/streamed", quorvane::testing::pattern_bytes(0, kStreamedSize));
    session->set_cdn_urls(kStreamedFile, {streamed_url});
    const std::string read_bytes = quorvane::testing::pattern_bytes(0, kReadSize);
    session->set_cdn_urls(kReadFile, {cdn.add_file("/read", read_bytes)});
    std::ofstream(plain_file, std::ios::binary) << read_bytes;
  }
};

Fixture& fixture() {
  static Fixture* instance = new Fixture();  // lives until exit: the server and runtime run on threads
  return *instance;
}

std::optional<AudioFileSource> open_file(FileId file) {
  auto opening = [](FileId id) -> asio::awaitable<std::optional<AudioFileSource>> {
    Result<AudioFileSource> opened = co_await AudioFileSource::open(fixture().session, id, kBytesPerSecond);
    if (!opened) co_return std::nullopt;
    co_return std::move(*opened);
  };
  return testkit::run_awaitable(opening(file), 2min);
}

// Minor page faults so far of this process (the loopback server's among
// them) and of its waited-for children (the curl program).
long minor_faults() {
  rusage self{};
  rusage children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  return self.ru_minflt + children.ru_minflt;
}

// Reads the source to its end in 64 KiB pieces; the bytes read.
std::uint64_t read_to_end(ByteSource& source) {
  std::vector<std::uint8_t> buffer(kReadBuffer);
  std::uint64_t total = 0;
  for (;;) {
    Result<std::size_t> count = source.read(buffer);
    if (!count || *count == 0) return total;
    total += *count;
  }
}

void BM_StreamedFile_FakeCdn(benchmark::State& state) {
  fixture();  // made outside the timing
  std::size_t requests = 0;
  const long faults_before = minor_faults();
  for (auto _ : state) {
    const std::size_t before = fixture().cdn.log("/streamed").size();
    std::optional<AudioFileSource> file = open_file(kStreamedFile);
    if (!file) return state.SkipWithError("open failed");
    file->fetch_controller()->enter_stream_mode_and_ask_ahead();
    if (read_to_end(*file) != kStreamedSize) return state.SkipWithError("short read");
    requests += fixture().cdn.log("/streamed").size() - before;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStreamedSize));
  state.counters["requests"] = benchmark::Counter(static_cast<double>(requests) / state.iterations());
  state.counters["page_faults"] =
      benchmark::Counter(static_cast<double>(minor_faults() - faults_before) / state.iterations());
}

void BM_StreamedFile_CurlProgram(benchmark::State& state) {
  const long faults_before = minor_faults();
  for (auto _ : state) {
    quorvane::testing::ChildOptions options;
    options.argv = {"/usr/bin/curl", "-s", "-o", "/dev/null", fixture().streamed_url};
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      options.env[name] = std::nullopt;
    quorvane::testing::ChildResult result = quorvane::testing::run_child(options, {}, 2min);
    if (!result.status.exited || result.status.code != 0) return state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStreamedSize));
  state.counters["requests"] = 1;
  state.counters["page_faults"] =
      benchmark::Counter(static_cast<double>(minor_faults() - faults_before) / state.iterations());
}

void BM_DownloadedFileReads_StreamedReader(benchmark::State& state) {
  // Kept until exit, like the runtime that downloaded it.
  static std::optional<AudioFileSource>* file = new std::optional<AudioFileSource>(open_file(kReadFile));
  if (!*file) return state.SkipWithError("open failed");
  ByteSource& source = **file;
  if (!(*file)->fetch_controller()->fetch_blocking(ByteRange{0, kReadSize}))
    return state.SkipWithError("download failed");
  for (auto _ : state) {
    if (!source.seek(SeekFrom::start(0)) || read_to_end(source) != kReadSize) return state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kReadSize));
}

void BM_DownloadedFileReads_Pread(benchmark::State& state) {
  const int fd = ::open(fixture().plain_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return state.SkipWithError("open failed");
  std::vector<std::uint8_t> buffer(kReadBuffer);
  for (auto _ : state) {
    std::uint64_t total = 0;
    for (;;) {
      const ssize_t count = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(total));
      if (count <= 0) break;
      total += static_cast<std::uint64_t>(count);
    }
    if (total != kReadSize) return state.SkipWithError("short read");
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kReadSize));
}

// N ranges of 100 bytes, 100 apart; the range in the middle's gap is added
// (joining two neighbours) and removed again.
void BM_RangeSetAddSubtract(benchmark::State& state) {
  const auto count = static_cast<std::uint64_t>(state.range(0));
  ByteRangeSet set;
  for (std::uint64_t i = 0; i < count; ++i) set.add_range(ByteRange{i * 200, 100});
  const ByteRange gap{(count / 2) * 200 + 100, 100};
  for (auto _ : state) {
    set.add_range(gap);
    set.subtract_range(gap);
    benchmark::DoNotOptimize(set);
  }
}

// The anchor: the same walk, insert and erase on a plain sorted vector.
void BM_VectorInsertErase(benchmark::State& state) {
  const auto count = static_cast<std::uint64_t>(state.range(0));
  std::vector<ByteRange> ranges;
  for (std::uint64_t i = 0; i < count; ++i) ranges.push_back(ByteRange{i * 200, 100});
  const ByteRange gap{(count / 2) * 200 + 100, 100};
  for (auto _ : state) {
    auto place = std::find_if(ranges.begin(), ranges.end(), [&](const ByteRange& r) { return r.start > gap.start; });
    place = ranges.insert(place, gap);
    ranges.erase(place);
    benchmark::DoNotOptimize(ranges.data());
  }
}

BENCHMARK(BM_StreamedFile_FakeCdn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamedFile_CurlProgram)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadedFileReads_StreamedReader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadedFileReads_Pread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RangeSetAddSubtract)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_VectorInsertErase)->Arg(1)->Arg(10)->Arg(100);

}  // namespace
}  // namespace qs

BENCHMARK_MAIN();
