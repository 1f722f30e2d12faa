#include "playback/fetch/audio_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <fstream>
#include <map>
#include <future>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "base/asio_coroutine_warnings.h"
#include "base/in_optional.h"
#include "base/io_error.h"
#include "fake_http_server.h"
#include "temporary_folder.h"
#include "test_certificates.h"
#include "testkit/black_hole_listener.h"
#include "testkit/eventually.h"
#include "testkit/fake_cdn.h"
#include "testkit/fake_playback_session.h"
#include "testkit/log_capture.h"
#include "testkit/run_awaitable.h"
#include "testkit/silent_server.h"
#include "testkit/slow_link.h"

namespace qs {
namespace {

// ".tmp" and 6 letters or digits.
bool is_temporary_name(const std::string& name) {
  return name.size() == 10 && name.starts_with(".tmp") &&
         std::all_of(name.begin() + 4, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quorvane::testing::AnswerGate;
using quorvane::testing::pattern_bytes;
using testkit::CdnProtocol;
using testkit::CdnScript;
using testkit::eventually;
using testkit::FakeCdn;
using testkit::FakePlaybackSession;
using testkit::LogCapture;

constexpr std::string_view kFetchTarget = "brackmoor_audio::fetch";
constexpr std::uint64_t kBytesPerSecond = 16'000;  // 5 s ahead: 80,000 bytes

const FileId kFile = FileId::from_raw(std::string_view("\x0a\x1b\x2c\x3d\x4e\x5f\x60\x71\x82\x93"
                                                       "\xa4\xb5\xc6\xd7\xe8\xf9\x0a\x1b\x2c\x3d",
                                                       20));

// The awaited result of a coroutine whose value is not default-constructible.
template <typename T>
Result<T> run_result(asio::awaitable<Result<T>> operation) {
  return std::move(*testkit::run_awaitable(in_optional(std::move(operation))));
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) found.push_back(entry.path());
  return found;
}

std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// The test authority, made once: content servers over TLS show its
// certificate.
const quorvane::testing::TestCertificates& test_authority() {
  static const quorvane::testing::TestCertificates certificates = quorvane::testing::TestCertificates::generate();
  return certificates;
}

FakeCdn content_server(std::optional<CdnProtocol> tls) {
  if (tls) return FakeCdn(*tls, test_authority());
  return FakeCdn();
}

// A session with a content server holding one file of `size` pattern bytes:
// plain HTTP/1.1, or over TLS with `tls`, the session trusting the test
// authority.
struct Streaming {
  explicit Streaming(std::uint64_t size = 5'000'000, bool audio_cache = false,
                     std::optional<CdnProtocol> tls = std::nullopt)
      : bytes(pattern_bytes(0, size)), cdn(content_server(tls)) {
    testkit::FakePlaybackSessionOptions options;
    options.audio_cache = audio_cache;
    if (tls) options.http.ca_file = ca_file.emplace(test_authority().ca_pem).path();
    // Many ranges: the per-domain budget's clock moves 30 s at every look.
    options.http.monotonic_clock = [] {
      static std::atomic<std::int64_t> looks{0};
      return std::chrono::steady_clock::time_point(30s * looks.fetch_add(1));
    };
    session = FakePlaybackSession::create(std::move(options));
    url = cdn.add_file("/audio", bytes);
    session->set_cdn_urls(kFile, {url});
  }
  ~Streaming() { session->shutdown(); }

  Result<AudioFileSource> open(AudioFetchParams params = AudioFetchParams::get()) {
    return run_result(AudioFileSource::open(session, kFile, kBytesPerSecond, params));
  }
  std::vector<std::string> ranges() const {
    std::vector<std::string> found;
    for (const testkit::CdnLogEntry& entry : cdn.log("/audio")) found.push_back(entry.range);
    return found;
  }

  std::string bytes;
  FakeCdn cdn;
  std::optional<quorvane::testing::TemporaryFile> ca_file;
  std::shared_ptr<FakePlaybackSession> session;
  std::string url;
};

// Reads exactly `count` bytes, or fewer at the end.
std::string read_bytes(ByteSource& source, std::size_t count) {
  std::string bytes;
  std::vector<std::uint8_t> buffer(count);
  while (bytes.size() < count) {
    Result<std::size_t> read = source.read(std::span(buffer).first(count - bytes.size()));
    EXPECT_TRUE(read) << read.error().text();
    if (!read || *read == 0) break;
    bytes.append(reinterpret_cast<const char*>(buffer.data()), *read);
  }
  return bytes;
}

// With no `error`, the open succeeded and the file reads whole; else the
// open failed with that text.
void expect_read_whole_or_failed(Result<AudioFileSource>& file, std::string_view error, const std::string& bytes) {
  if (error.empty()) {
    ASSERT_TRUE(file) << file.error().diagnostic();
    EXPECT_EQ(read_bytes(*file, bytes.size()), bytes);
  } else {
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().error().text(), error);
  }
}

// Short enough for the tests that wait them out, long enough that a loaded
// machine's loopback answer still comes within them.
constexpr auto kShortWait = 2s;

// For the tests whose point is what is asked, not when: a loaded machine's
// slow loopback answer is neither hedged nor dropped as silent.
AudioFetchParams steady_link(AudioFetchParams params = AudioFetchParams::get()) {
  params.hedge_delay = 1min;
  params.head_silence = 1min;
  params.body_silence = 1min;
  return params;
}

AudioFetchParams short_waits() {
  AudioFetchParams params = AudioFetchParams::get();
  params.download_timeout = kShortWait;
  params.first_response_timeout = kShortWait;
  return params;
}

struct OpenCase {
  const char* name;
  std::vector<CdnScript> scripts;  // for the file's URL
  bool refused_url_first;          // a URL where nothing listens comes first
  bool late_url_first;             // a URL that answers after the limit comes first
  const char* error;               // "" when the open succeeds
  const char* diagnostic;
};

const OpenCase kOpenCases[] = {
    {"a refused URL then a good one", {}, true, false, "", ""},
    {"a late answer then a good one", {}, false, true, "", ""},
    {"status 200", {{.whole_file = true}}, false, false, "invalid status code 200 OK", "StatusCode(200)"},
    {"no Content-Range", {{.content_range = ""}}, false, false, "required header not found", "Header"},
    {"a size that is no number", {{.content_range = "bytes 0-65535/abc"}}, false, false,
     "invalid digit found in string", "ParseIntError(kind: InvalidDigit)"},
    {"no size", {{.content_range = "bytes 0-65535"}}, false, false, "required header not found", "Header"},
    {"above 2 GiB", {{.content_range = "bytes 0-65535/3000000000"}}, false, false,
     "audio file of 3000000000 bytes is larger than 2147483648 bytes", "\"audio file of 3000000000 bytes is larger than 2147483648 bytes\""},
};

TEST(AudioFileSource, OpensTheFirstURLThatAnswers) {
  for (const OpenCase& c : kOpenCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Streaming streaming(100'000);
    for (const CdnScript& script : c.scripts) streaming.cdn.script("/audio", script);
    auto gate = std::make_shared<AnswerGate>();
    const std::string late_url = streaming.cdn.add_file("/late", streaming.bytes);
    streaming.cdn.script("/late", CdnScript{.hold = gate});
    std::vector<std::string> urls{streaming.url};
    if (c.refused_url_first) urls.insert(urls.begin(), "http://127.0.0.1:1/audio");
    if (c.late_url_first) urls.insert(urls.begin(), late_url);
    streaming.session->set_cdn_urls(kFile, urls);

    Result<AudioFileSource> file = streaming.open(short_waits());
    gate->open();
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(file) << file.error().diagnostic();
      EXPECT_FALSE(file->is_cached());
      EXPECT_EQ(*file->length(), 100'000u);
      EXPECT_EQ(read_bytes(*file, 100'000), streaming.bytes);
      const std::vector<std::string> messages = log.messages(kFetchTarget);
      auto warning = std::find_if(messages.begin(), messages.end(),
                                  [](const std::string& message) { return message.starts_with("Fetching "); });
      if (c.refused_url_first) {
        ASSERT_NE(warning, messages.end());
        EXPECT_TRUE(warning->starts_with("Fetching " + urls[0] + " failed with error Error { kind: ")) << *warning;
        EXPECT_TRUE(warning->ends_with(", trying next")) << *warning;
      }
      // Silent past the hedge limit, then dropped once the next URL answered:
      // no failure.
      if (c.late_url_first) {
        EXPECT_EQ(warning, messages.end()) << *warning;
      }
    } else {
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error().error().text(), c.error);
      EXPECT_EQ(file.error().error().diagnostic(), c.diagnostic);
      EXPECT_TRUE(files_in(streaming.session->temporary_directory()).empty());
    }
  }
}

// The URL list of a file whose first URL fails; the second is good.
struct FailoverCase {
  const char* name;
  std::optional<testkit::CdnOutage> outage;  // of the first URL, for good; none: nothing listens there
};

const FailoverCase kFailoverCases[] = {
    {"nothing listening", std::nullopt},
    {"503 to everything", testkit::CdnOutage{.length = 1h}},
    {"connections closed unanswered", testkit::CdnOutage{.length = 1h, .close_connections = true}},
    {"429 asking for no wait", testkit::CdnOutage{.length = 1h, .status = 429, .retry_after = "0"}},
};

// A URL that fails for now is left for the next at once, on its failure: the
// first answer comes from the second URL, the first asked once. The hedge is
// set beyond the open's limits, so no silence sends the open on here.
TEST(AudioFileSource, FailsOverToTheNextURLAtOnce) {
  AudioFetchParams params = AudioFetchParams::get();
  params.hedge_delay = 60s;
  for (const FailoverCase& c : kFailoverCases) {
    SCOPED_TRACE(c.name);
    LogCapture log(LogLevel::kDebug);
    Streaming streaming(100'000);
    std::string first_url = "http://127.0.0.1:1/audio";
    if (c.outage) {
      first_url = streaming.cdn.add_file("/failing", streaming.bytes);
      streaming.cdn.outage("/failing", *c.outage);
    }
    streaming.session->set_cdn_urls(kFile, {first_url, streaming.url});
    const auto started = std::chrono::steady_clock::now();
    Result<AudioFileSource> file = streaming.open(params);
    const std::chrono::milliseconds took = since(started);
    ::testing::Test::RecordProperty(std::string(c.name) + "_ms", static_cast<int>(took.count()));
    ASSERT_TRUE(file) << file.error().diagnostic();
    const std::vector<std::string> messages = log.messages(kFetchTarget);
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [&](const std::string& message) {
                              return message.starts_with("Fetching " + first_url + " failed with error ");
                            }),
              1);
    if (c.outage) {
      EXPECT_EQ(streaming.cdn.log("/failing").size(), 1u);
    } else {
      // Nothing listening leaves no request to count: the refusal itself
      // sends the open on, long before the URL's allowance or a hedge.
      EXPECT_LT(took, 5s);
    }
    EXPECT_EQ(read_bytes(*file, 100'000), streaming.bytes);
  }
}

struct ListBlipCase {
  const char* name;
  // Per URL: a file with this outage from its first request; none: a server
  // whose certificate nobody trusts, a TLS failure that lasts.
  std::vector<std::optional<testkit::CdnOutage>> urls;
  const char* error;  // "" when the open succeeds
  // Requests each URL gets: exactly 0 or 1; at least 2 or more.
  std::vector<std::size_t> asked;
};

const ListBlipCase kListBlipCases[] = {
    {"every URL down for a second", {testkit::CdnOutage{.length = 1s}, testkit::CdnOutage{.length = 1s}}, "", {2, 2}},
    {"a URL whose certificate does not verify, then one down for a second",
     {std::nullopt, testkit::CdnOutage{.length = 1s}}, "", {1, 2}},
    {"a 404, then a good URL", {testkit::CdnOutage{.length = 1h, .status = 404}, testkit::CdnOutage{}},
     "invalid status code 404 Not Found", {1, 0}},
};

// A URL that failed for now is asked again after its own back-off, each URL
// on its own clock, until one answers; a URL that failed otherwise is not
// asked again, and a lasting refusal ends the open.
TEST(AudioFileSource, RidesOutABlipAcrossTheList) {
  for (const ListBlipCase& c : kListBlipCases) {
    SCOPED_TRACE(c.name);
    Streaming streaming(100'000);
    const quorvane::testing::TestCertificates untrusted = quorvane::testing::TestCertificates::generate();
    quorvane::testing::FakeHttpServer stranger(&untrusted);
    std::vector<std::string> urls;
    for (std::size_t i = 0; i < c.urls.size(); ++i) {
      const std::string path = "/url" + std::to_string(i);
      const std::string url = streaming.cdn.add_file(path, streaming.bytes);
      if (!c.urls[i]) {
        urls.push_back(stranger.url(path));
        continue;
      }
      if (c.urls[i]->length > 0ms) streaming.cdn.outage(path, *c.urls[i]);
      urls.push_back(url);
    }
    streaming.session->set_cdn_urls(kFile, urls);
    const auto started = std::chrono::steady_clock::now();
    // No hedge: a loaded machine's slow handshake would count twice.
    Result<AudioFileSource> file = streaming.open(steady_link());
    const std::chrono::milliseconds took = since(started);
    ::testing::Test::RecordProperty(std::string(c.name) + "_ms", static_cast<int>(took.count()));
    expect_read_whole_or_failed(file, c.error, streaming.bytes);
    for (std::size_t i = 0; i < urls.size(); ++i) {
      SCOPED_TRACE(urls[i]);
      // The server whose certificate does not verify counts the handshakes.
      const std::size_t asked =
          c.urls[i] ? streaming.cdn.log("/url" + std::to_string(i)).size() : stranger.connection_count();
      if (c.asked[i] <= 1) {
        EXPECT_EQ(asked, c.asked[i]);
      } else {
        EXPECT_GE(asked, c.asked[i]);
      }
    }
  }
}

TEST(AudioFileSource, FailsWhenNoURLAnswers) {
  LogCapture log;
  Streaming streaming(100'000);
  streaming.session->set_cdn_urls(kFile, {"http://127.0.0.1:1/a", "http://127.0.0.1:1/b"});
  // Each URL is asked again until its limit.
  Result<AudioFileSource> file = streaming.open(short_waits());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind(), ErrorKind::kUnavailable);
  EXPECT_EQ(file.error().error().text(), "2 URLs failed, none left to try");

  streaming.session->fail_cdn_urls(kFile, ErrorKind::kDeadlineExceeded, "all URLs expired");
  file = streaming.open();
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind(), ErrorKind::kDeadlineExceeded);
  EXPECT_TRUE(files_in(streaming.session->temporary_directory()).empty());
}

TEST(AudioFileSource, LogsAStatusOtherThanPartialContent) {
  LogCapture log;
  Streaming streaming(100'000);
  streaming.cdn.script("/audio", CdnScript{.whole_file = true});
  ASSERT_FALSE(streaming.open());
  const std::vector<std::string> messages = log.messages(kFetchTarget);
  EXPECT_EQ(messages.back(), "Opening audio file expected partial content but got: 200 OK");
}

TEST(AudioFileSource, ReadsAStreamedFileExactlyWhileItDownloads) {
  LogCapture log(LogLevel::kDebug);
  Streaming streaming(5'000'000, true);
  Result<AudioFileSource> file = streaming.open(steady_link());
  ASSERT_TRUE(file) << file.error().text();
  Result<FetchController> controller = file->fetch_controller();
  ASSERT_TRUE(controller);

  // The temporary file holds the whole size from the start.
  const std::vector<fs::path> temporary = files_in(streaming.session->temporary_directory());
  ASSERT_EQ(temporary.size(), 1u);
  EXPECT_TRUE(is_temporary_name(temporary[0].filename().string())) << temporary[0];
  EXPECT_EQ(fs::file_size(temporary[0]), 5'000'000u);

  std::mt19937 random(7);
  for (int i = 0; i < 40; ++i) {
    const std::uint64_t position = random() % 5'000'000;
    const std::size_t count = 1 + random() % 100'000;
    ASSERT_EQ(*file->seek(SeekFrom::start(position)), position);
    ASSERT_EQ(read_bytes(*file, count), streaming.bytes.substr(position, count)) << position;
  }

  // Then played through, throttled, from the start.
  streaming.cdn.set_default("/audio", CdnScript{.bytes_per_second = 8'000'000});
  ASSERT_EQ(*file->seek(SeekFrom::start(0)), 0u);
  controller->enter_stream_mode_and_ask_ahead();
  EXPECT_EQ(read_bytes(*file, 5'000'000), streaming.bytes);
  EXPECT_TRUE(controller->range_to_end_available());

  // No byte was asked for twice.
  ByteRangeSet asked;
  for (const std::string& range : streaming.ranges()) {
    unsigned long long first = 0, last = 0;
    ASSERT_EQ(std::sscanf(range.c_str(), "bytes=%llu-%llu", &first, &last), 2) << range;
    const ByteRange wanted{first, last - first + 1};
    EXPECT_TRUE(asked.intersection(ByteRangeSet(wanted)).is_empty()) << range;
    asked.add_range(wanted);
  }
  EXPECT_EQ(asked.len(), 5'000'000u);

  // Once complete the file goes into the cache and the temporary file away;
  // the reader's handle still reads.
  const fs::path cached = streaming.session->audio_folder() / "0a" / "1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d";
  ASSERT_TRUE(eventually([&] { return fs::exists(cached) && fs::file_size(cached) == 5'000'000; }));
  ASSERT_TRUE(eventually([&] { return files_in(streaming.session->temporary_directory()).empty(); }));
  std::ifstream copy(cached, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), streaming.bytes);
  ASSERT_EQ(*file->seek(SeekFrom::end(-10)), 4'999'990u);
  EXPECT_EQ(read_bytes(*file, 10), streaming.bytes.substr(4'999'990));
  const std::vector<std::string> messages = log.messages(kFetchTarget);
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Downloading file " + kFile.to_base16() + " complete"),
            messages.end());

  // Opened again, it comes from the cache.
  Result<AudioFileSource> again = streaming.open();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->is_cached());
  EXPECT_EQ(read_bytes(*again, 5'000'000), streaming.bytes);
  EXPECT_TRUE(again->fetch_controller()->range_to_end_available());
}

// Opens a 1,000,000-byte file, waits for its first range, and enters stream
// mode. With no ping estimate the task prefetches nothing before the request
// under test.
struct StreamingFile {
  explicit StreamingFile(std::uint64_t throughput = 0) {
    AudioFetchParams params = steady_link();
    params.initial_ping_estimate = std::chrono::nanoseconds(0);
    Result<AudioFileSource> opened = streaming.open(params);
    EXPECT_TRUE(opened);
    file.emplace(std::move(*opened));
    controller.emplace(*file->fetch_controller());
    EXPECT_TRUE(controller->fetch_blocking(ByteRange{0, 65536}));
    // The open's answer is the first time-to-first-byte sample, taken before
    // its bytes counted as downloaded: a slow machine's millisecond or more
    // would start a prefetch.
    file->streamed()->shared()->set_ping_time_ms(0);
    file->streamed()->shared()->set_throughput(throughput);
    controller->enter_stream_mode_and_ask_ahead();
  }
  // The `count`th request on the wire.
  std::string range(std::size_t count) {
    EXPECT_TRUE(eventually([&] { return streaming.ranges().size() >= count; }));
    return streaming.ranges().size() >= count ? streaming.ranges().at(count - 1) : std::string();
  }
  std::string second_range() { return range(2); }

  Streaming streaming{1'000'000};
  std::optional<AudioFileSource> file;
  std::optional<FetchController> controller;
};

// Entering stream mode asks at once for the read-ahead from the read
// position: from the first byte that is missing, a second at the measured
// rate but at most 3 s of the file (16,000 bytes a second), and at least the
// least request; never the sliver of 5 s less the 65,536 bytes present.
TEST(AudioFileSource, AsksForTheReadAheadInStreamMode) {
  for (const std::uint64_t throughput : {0, 300'000}) {
    SCOPED_TRACE(throughput);
    StreamingFile streaming(throughput);
    EXPECT_EQ(streaming.second_range(), "bytes=65536-131071");
  }
}

TEST(AudioFileSource, LeavesStreamModeOnlyDuringASeek) {
  Streaming streaming(1'000'000);
  auto gate = std::make_shared<AnswerGate>();
  Result<AudioFileSource> file = streaming.open();
  ASSERT_TRUE(file);
  StreamedAudioFile& streamed = *file->streamed();
  ASSERT_TRUE(file->fetch_controller()->fetch_blocking(ByteRange{0, 65536}));
  streaming.cdn.set_default("/audio", CdnScript{.hold = gate});
  file->fetch_controller()->enter_stream_mode_and_ask_ahead();

  std::atomic<bool> seen_clear{false};
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done) {
      if (!streamed.shared()->is_download_streaming()) seen_clear = true;
    }
  });
  for (int i = 0; i < 200'000 && !seen_clear; ++i) {
    ASSERT_TRUE(file->seek(SeekFrom::start(500'000 + i % 2)));
  }
  done = true;
  watcher.join();
  EXPECT_TRUE(seen_clear);
  EXPECT_TRUE(streamed.shared()->is_download_streaming());
  // A downloaded target and the current position leave the mode alone.
  ASSERT_TRUE(file->seek(SeekFrom::start(100)));
  ASSERT_TRUE(file->seek(SeekFrom::current(0)));
  EXPECT_TRUE(streamed.shared()->is_download_streaming());
  Result<std::uint64_t> before_start = file->seek(SeekFrom::current(-101));
  ASSERT_FALSE(before_start);
  EXPECT_EQ(before_start.error().kind(), ErrorKind::kInvalidArgument);
  EXPECT_EQ(*file->seek(SeekFrom::current(0)), 100u);
  gate->open();
}

// The read-ahead crawls at the reader's position (its 65,536 bytes take 8 s)
// when the reader seeks far on: it stops at once, what it brought kept and
// the rest given up, and the reader's read there is served.
TEST(AudioFileSource, ASeekStopsTheReadAheadItLeavesBehind) {
  Streaming streaming(1'000'000);
  Result<AudioFileSource> file = streaming.open(steady_link());
  ASSERT_TRUE(file);
  Result<FetchController> controller = file->fetch_controller();
  ASSERT_TRUE(controller->fetch_blocking(ByteRange{0, 65536}));
  streaming.cdn.set_default("/audio", CdnScript{.bytes_per_second = 8192, .piece = 4096});
  controller->enter_stream_mode_and_ask_ahead();
  // Some of it came.
  ASSERT_TRUE(eventually([&] { return controller->range_available(ByteRange{65536, 4096}); }));
  streaming.cdn.set_default("/audio", CdnScript{});
  StreamedFileShared& shared = *file->streamed()->shared();
  const auto rest_asked = [&shared] {
    quorvane::MutexLock lock(shared.status_mutex);
    return shared.download_status.requested.contains(131'071);
  };
  ASSERT_TRUE(rest_asked());
  ASSERT_TRUE(file->seek(SeekFrom::start(600'000)));
  EXPECT_TRUE(eventually([&] { return !rest_asked(); }, 2s)) << "the read-ahead left behind goes on";
  EXPECT_TRUE(controller->range_available(ByteRange{65536, 4096}));
  EXPECT_EQ(read_bytes(*file, 100), streaming.bytes.substr(600'000, 100));
}

TEST(AudioFileSource, GivesUpAWaitWithoutNews) {
  Streaming streaming(1'000'000);
  auto gate = std::make_shared<AnswerGate>();
  Result<AudioFileSource> file = streaming.open(short_waits());
  ASSERT_TRUE(file);
  streaming.cdn.set_default("/audio", CdnScript{.hold = gate});
  ASSERT_TRUE(file->seek(SeekFrom::start(500'000)));
  std::uint8_t buffer[100];
  const auto started = std::chrono::steady_clock::now();
  Result<std::size_t> read = file->read(buffer);
  ASSERT_FALSE(read);
  EXPECT_GE(std::chrono::steady_clock::now() - started, kShortWait);
  EXPECT_EQ(read.error().kind(), ErrorKind::kDeadlineExceeded);
  EXPECT_EQ(read.error().error().text(), "wait timeout exceeded");
  EXPECT_EQ(read.error().error().diagnostic(), "Custom { kind: TimedOut, error: \"wait timeout exceeded\" }");

  Result<void> waited = file->fetch_controller()->fetch_blocking(ByteRange{600'000, 100});
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().error().diagnostic(), "WaitTimeout");
  gate->open();
}

TEST(AudioFileSource, AsksAgainForBytesWhoseRequestGaveUp) {
  Streaming streaming(1'000'000);
  Result<AudioFileSource> file = streaming.open(short_waits());
  ASSERT_TRUE(file);
  Result<FetchController> controller = file->fetch_controller();
  streaming.cdn.script("/audio", CdnScript{.status = 404});
  EXPECT_TRUE(controller->fetch_blocking(ByteRange{200'000, 1000}));
  streaming.cdn.script("/audio", CdnScript{.status = 404});
  ASSERT_TRUE(file->seek(SeekFrom::start(500'000)));
  EXPECT_EQ(read_bytes(*file, 1000), streaming.bytes.substr(500'000, 1000));
  const std::vector<testkit::CdnLogEntry> served = streaming.cdn.log("/audio");
  ASSERT_EQ(served.size(), 5u);
  EXPECT_EQ(served[1].status, 404);
  EXPECT_EQ(served[2].range, served[1].range);
  EXPECT_EQ(served[3].status, 404);
  EXPECT_EQ(served[4].range, served[3].range);
}

// The most requests any one range was asked with.
std::size_t most_requests_per_range(const std::vector<testkit::CdnLogEntry>& log) {
  std::map<std::string, std::size_t> asked;
  std::size_t most = 0;
  for (const testkit::CdnLogEntry& entry : log) most = std::max(most, ++asked[entry.range]);
  return most;
}

// A server that refuses every request for 3.5 s mid-file, with the library's
// own waits: each refused range is asked for again after a doubling wait,
// and the file reads whole once the server serves again.
void ride_out_outage(bool closed_unanswered) {
  Streaming streaming(1'000'000);
  Result<AudioFileSource> file = streaming.open();
  ASSERT_TRUE(file);
  file->fetch_controller()->enter_stream_mode_and_ask_ahead();
  streaming.cdn.outage("/audio", testkit::CdnOutage{.length = 3500ms, .close_connections = closed_unanswered});
  const auto started = std::chrono::steady_clock::now();
  const std::string read = read_bytes(*file, 1'000'000);
  EXPECT_EQ(read.size(), streaming.bytes.size());
  EXPECT_TRUE(read == streaming.bytes);
  EXPECT_GE(since(started), 3500ms);
  const std::size_t most = most_requests_per_range(streaming.cdn.log("/audio"));
  ::testing::Test::RecordProperty("most_requests_per_range", static_cast<int>(most));
  EXPECT_LE(most, 15u);
}

TEST(AudioFileSource, RidesOutAnOutageOf503sShorterThanTheReadWait) { ride_out_outage(false); }
TEST(AudioFileSource, RidesOutAnOutageOfClosedConnectionsShorterThanTheReadWait) { ride_out_outage(true); }

// The requests an outage refused, in order.
std::vector<testkit::CdnLogEntry> refusals(std::vector<testkit::CdnLogEntry> log) {
  std::erase_if(log, [](const testkit::CdnLogEntry& entry) { return entry.status == 206; });
  return log;
}

// Refusals wake a waiting reader, yet its wait ends once no byte has come for
// the read wait. Reads that follow at once, at other missing bytes (a decoder
// looking for a page), belong to that wait and fail at once; when the server
// serves again, a later read asks afresh.
TEST(AudioFileSource, ARefusingServerEndsAWaitWithoutBytesAndALaterReadAsksAgain) {
  Streaming streaming(1'000'000);
  // The last tries start twice the time to first byte before the limit: a
  // slow answer to the open, measured up to 250 ms, keeps that point (1.5 s
  // into the 2 s wait) past the back-off's first three waits. No hedge: a
  // slow machine's second try of the open, dropped, could reach the server
  // once the outage began and count among the read's refusals.
  AudioFetchParams params = steady_link(short_waits());
  params.maximum_ping = 250ms;
  Result<AudioFileSource> file = streaming.open(params);
  ASSERT_TRUE(file);
  // The open's body in first: bytes that came during the outage would end the
  // back-off's run of failures. Looked at, not waited for: a wait of the
  // reader would begin the read's streak of waits before its clock.
  ASSERT_TRUE(eventually([&] { return file->fetch_controller()->range_available(ByteRange{0, 65'536}); }));
  streaming.cdn.outage("/audio", testkit::CdnOutage{.length = 4s});
  ASSERT_TRUE(file->seek(SeekFrom::start(500'000)));
  std::uint8_t buffer[100];
  const auto started = std::chrono::steady_clock::now();
  Result<std::size_t> read = file->read(buffer);
  const std::chrono::milliseconds waited = since(started);
  ::testing::Test::RecordProperty("read_ended_after_ms", static_cast<int>(waited.count()));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().error().text(), "wait timeout exceeded");
  EXPECT_GE(waited, kShortWait);
  EXPECT_LT(waited, kShortWait + 1500ms);
  // Asked again after the back-off's doubling waits (100, 200, 400, 800 ms)
  // and once more before the limit: a few requests, never a loop, however
  // slowly the machine sends them. The open's answer is no refusal.
  const std::vector<testkit::CdnLogEntry> refused = refusals(streaming.cdn.log("/audio"));
  ASSERT_GE(refused.size(), 1u);
  ::testing::Test::RecordProperty("requests_during_the_wait", static_cast<int>(refused.size()));
  EXPECT_GE(refused.size(), 3u);
  EXPECT_LE(refused.size(), 7u);
  const auto next = std::chrono::steady_clock::now();
  Result<void> blocked = file->fetch_controller()->fetch_blocking(ByteRange{500'000, 100});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().error().diagnostic(), "WaitTimeout");
  ASSERT_TRUE(file->seek(SeekFrom::start(800'000)));
  EXPECT_FALSE(file->read(buffer));
  // Neither waited a wait of its own.
  EXPECT_LT(since(next), kShortWait);
  ASSERT_TRUE(file->seek(SeekFrom::start(500'000)));

  // Once the outage is over (4 s from its first refusal), and the back-off
  // after its last refusal with it: a wait of its own, which gets its bytes.
  std::this_thread::sleep_until(refused[0].at + 4s + AudioFetchParams::get().maximum_retry_delay);
  EXPECT_EQ(read_bytes(*file, 100), streaming.bytes.substr(500'000, 100));

  // The first re-requests came at least the back-off's doubling waits (100,
  // 200, 400 ms) after the refusal before, timed as the server saw them
  // arrive: a loaded machine makes a request later, never earlier.
  const std::vector<testkit::CdnLogEntry> asked = refusals(streaming.cdn.log("/audio"));
  ASSERT_GE(asked.size(), 4u);
  std::chrono::nanoseconds wait = AudioFetchParams::get().retry_delay;
  for (std::size_t i = 1; i <= 3; ++i, wait *= 2) {
    const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(asked[i].at - asked[i - 1].at);
    ::testing::Test::RecordProperty("interval_" + std::to_string(i) + "_ms", static_cast<int>(interval.count()));
    EXPECT_GE(asked[i].at - asked[i - 1].at, wait)
        << "re-request " << i << " came " << interval.count() << " ms after the request before";
  }
}

// 429 with "Retry-After: 0" for 5 s: asked again a second later, never in a
// tight loop, and the read goes on once the server serves again.
TEST(AudioFileSource, AServerAskingForNoWaitIsAskedOnceASecond) {
  Streaming streaming(1'000'000);
  Result<AudioFileSource> file = streaming.open();
  ASSERT_TRUE(file);
  streaming.cdn.outage("/audio", testkit::CdnOutage{.length = 5s, .status = 429, .retry_after = "0"});
  ASSERT_TRUE(file->seek(SeekFrom::start(500'000)));
  EXPECT_EQ(read_bytes(*file, 100), streaming.bytes.substr(500'000, 100));
  std::vector<testkit::CdnLogEntry> refused = streaming.cdn.log("/audio");
  std::erase_if(refused, [](const testkit::CdnLogEntry& entry) { return entry.status != 429; });
  ::testing::Test::RecordProperty("requests_answered_429", static_cast<int>(refused.size()));
  ASSERT_GE(refused.size(), 2u);
  for (std::size_t i = 1; i < refused.size(); ++i) EXPECT_GE(refused[i].at - refused[i - 1].at, 1s) << i;
}

struct SlowServerCase {
  const char* name;
  std::optional<CdnScript> answers;           // every answer from the open on
  std::optional<testkit::CdnOutage> outage;   // from the open on
  bool outlasts_the_wait;                     // the range comes whole only after a read wait (2 s)
};

const SlowServerCase kSlowServerCases[] = {
    // A 16 KiB piece a second: the 64 KiB range takes about 3 s, longer than
    // a wait; each piece is handed on, and news for the reader, as it comes.
    {"a body whose bytes keep coming", CdnScript{.bytes_per_second = 16 * 1024}, std::nullopt, true},
    // Ends after the back-off's last regular try (1.5 s), before the read
    // wait ends: one more try comes just before it.
    {"an outage ending just before the read wait", std::nullopt, testkit::CdnOutage{.length = 1650ms}, false},
};

TEST(AudioFileSource, ReadsThroughASlowBodyOrAnOutageShorterThanTheWait) {
  for (const SlowServerCase& c : kSlowServerCases) {
    SCOPED_TRACE(c.name);
    Streaming streaming(1'000'000);
    Result<AudioFileSource> file = streaming.open(short_waits());
    ASSERT_TRUE(file);
    if (c.answers) streaming.cdn.set_default("/audio", *c.answers);
    if (c.outage) streaming.cdn.outage("/audio", *c.outage);
    ASSERT_TRUE(file->seek(SeekFrom::start(500'000)));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(read_bytes(*file, 65'536), streaming.bytes.substr(500'000, 65'536));
    ::testing::Test::RecordProperty(std::string(c.name) + "_ms", static_cast<int>(since(started).count()));
    // The bytes came, within a wait or beyond it; beyond it only when pieces
    // that kept coming kept the reader reading.
    if (c.outlasts_the_wait) {
      EXPECT_GE(since(started), kShortWait);
    }
  }
}

// A body broken after 48 of its 64 KiB: those bytes are kept, and only the
// last 16 KiB are asked for again.
TEST(AudioFileSource, KeepsWhatACutBodyBroughtAndAsksOnlyForTheRest) {
  Streaming streaming(65'536);
  streaming.cdn.script("/audio", CdnScript{.cut_after = 49'152});
  Result<AudioFileSource> file = streaming.open(steady_link(short_waits()));
  ASSERT_TRUE(file);
  EXPECT_EQ(read_bytes(*file, 65'536), streaming.bytes);
  EXPECT_EQ(streaming.ranges(), (std::vector<std::string>{"bytes=0-65535", "bytes=49152-65535"}));
}

// Every body cut halfway: each request brings half of what it asks, which is
// kept, so the reads go on and the file comes in whole, no byte that came
// asked for again.
TEST(AudioFileSource, ReadsAFileWhoseEveryBodyIsCutHalfway) {
  Streaming streaming(1'000'000);
  Result<AudioFileSource> file = streaming.open(steady_link(short_waits()));
  ASSERT_TRUE(file);
  streaming.cdn.outage("/audio", testkit::CdnOutage{.length = 1h, .cut_bodies_halfway = true});
  auto reading = std::async(std::launch::async, [&] { return read_bytes(*file, 1'000'000); });
  if (reading.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "no end of the reads after 30 s, " << streaming.ranges().size() << " requests";
    streaming.cdn.outage("/audio", testkit::CdnOutage{});  // lets the reads end
  }
  EXPECT_TRUE(reading.get() == streaming.bytes);
  ByteRangeSet came;
  for (const testkit::CdnLogEntry& entry : streaming.cdn.log("/audio")) {
    unsigned long long first = 0, last = 0;
    ASSERT_EQ(std::sscanf(entry.range.c_str(), "bytes=%llu-%llu", &first, &last), 2) << entry.range;
    EXPECT_TRUE(came.intersection(ByteRangeSet(ByteRange{first, last - first + 1})).is_empty()) << entry.range;
    came.add_range(ByteRange{first, entry.bytes});
  }
}

// A body that ends, whole or cut, within its first body silence was news for
// a waiting reader, however few its bytes: only a stretch that ran its whole
// silence under the floor is a trickle. Here every body is under the floor,
// and the cut bodies come one after another for longer than the reader's limit.
TEST(AudioFileSource, ReadsOnWhileShortBodiesKeepComingPastItsLimit) {
  Streaming streaming(1'000'000);
  AudioFetchParams params = steady_link(short_waits());
  params.download_timeout = 1s;
  params.body_floor = 1'000'000'000;
  Result<AudioFileSource> file = streaming.open(params);
  ASSERT_TRUE(file);
  streaming.cdn.outage("/audio", testkit::CdnOutage{.length = 1h, .cut_bodies_halfway = true});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(read_bytes(*file, 1'000'000) == streaming.bytes);
  // Else the limit would not have been reached: nothing to show.
  EXPECT_GT(std::chrono::steady_clock::now() - started, params.download_timeout);
}

// The load's look at bytes that do not come ends in a timeout, which the
// decoder lets pass; playback's first wait for its own bytes is a wait of its
// own, which outlasts the outage.
TEST(AudioFileSource, PlaybackWaitsAfreshAfterTheLoadsLookTimedOut) {
  Streaming streaming(1'000'000);
  // The outage outlasts the look's 2 s and ends well before the second wait's
  // last try, which comes twice the time to first byte (here at most 250 ms,
  // however slowly a loaded machine answered the open) before its end.
  AudioFetchParams params = short_waits();
  params.maximum_ping = 250ms;
  Result<AudioFileSource> file = streaming.open(params);
  ASSERT_TRUE(file);
  Result<FetchController> controller = file->fetch_controller();
  streaming.cdn.outage("/audio", testkit::CdnOutage{.length = 2500ms});
  ASSERT_TRUE(file->seek(SeekFrom::start(900'000)));
  std::uint8_t buffer[100];
  EXPECT_FALSE(file->read(buffer));
  ASSERT_TRUE(file->seek(SeekFrom::start(65'536)));
  controller->enter_stream_mode_and_ask_ahead();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(read_bytes(*file, 100), streaming.bytes.substr(65'536, 100));
  ::testing::Test::RecordProperty("read_after_ms", static_cast<int>(since(started).count()));
}

struct OpenBlipCase {
  const char* name;
  testkit::CdnOutage outage;  // from the file's first request on
  const char* error;          // "" when the open succeeds
};

const OpenBlipCase kOpenBlipCases[] = {
    {"a second of 503s", {.length = 1s}, ""},
    {"a second of 429s asking for no wait", {.length = 1s, .status = 429, .retry_after = "0"}, ""},
    {"a second of closed connections", {.length = 1s, .close_connections = true}, ""},
    {"a lasting 404", {.length = 60s, .status = 404}, "invalid status code 404 Not Found"},
};

// A refused or unanswered first request is asked again, with the download's
// back-off, within the open's limit; a lasting refusal fails at once.
TEST(AudioFileSource, OpensThroughABlipOfItsFirstRequest) {
  for (const OpenBlipCase& c : kOpenBlipCases) {
    SCOPED_TRACE(c.name);
    Streaming streaming(100'000);
    streaming.cdn.outage("/audio", c.outage);
    const auto started = std::chrono::steady_clock::now();
    Result<AudioFileSource> file = streaming.open();
    const std::chrono::milliseconds took = since(started);
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(file) << file.error().diagnostic();
      EXPECT_EQ(read_bytes(*file, 100'000), streaming.bytes);
      EXPECT_GE(took, c.outage.length);
    } else {
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error().error().text(), c.error);
      EXPECT_LT(took, 1s);
      EXPECT_EQ(streaming.cdn.log("/audio").size(), 1u);
    }
  }
}

// How one URL of a file's list answers, from the open on.
struct UrlScript {
  enum Kind {
    kServes,
    kSilent,  // reads every request and never answers
    kLosesItsFirstRequest,
    kRefuses,
    kAnswersLate,
    kNeverSendsAByte,  // a host that takes every connection and never sends a byte
    kDropsSyns,        // a host whose connects never complete
  };
  Kind kind = kServes;
  testkit::CdnOutage outage{};        // kRefuses: from the URL's first request on
  std::chrono::milliseconds late{0};  // every answer this late (kAnswersLate: served)
};

std::string url_path(std::size_t index) { return "/url" + std::to_string(index); }

// Requests of each URL: at least, at most.
using AskedRange = std::pair<std::size_t, std::size_t>;

// The file's URLs, "/url0" on, each answering as its script says: on the
// content server, or on a host of its own that never sends a byte or drops
// every SYN. The requests a script leaves unanswered are held until the list
// goes.
class UrlList {
 public:
  UrlList(Streaming& streaming, std::vector<UrlScript> scripts) : streaming_(streaming), scripts_(std::move(scripts)) {
    std::vector<std::string> urls;
    for (std::size_t i = 0; i < scripts_.size(); ++i) urls.push_back(set_up(i));
    streaming.session->set_cdn_urls(kFile, urls);
  }
  UrlList(const UrlList&) = delete;
  UrlList& operator=(const UrlList&) = delete;
  ~UrlList() { gate_->open(); }

  // What each URL got: its requests on the content server, or the
  // connections of the host that never sends a byte. Nothing reaches a
  // black-holed host: its URLs have no count.
  void expect_asked(const std::vector<AskedRange>& asked) const {
    for (std::size_t i = 0; i < asked.size(); ++i) {
      SCOPED_TRACE(url_path(i));
      if (scripts_[i].kind == UrlScript::kDropsSyns) continue;
      const std::size_t count = scripts_[i].kind == UrlScript::kNeverSendsAByte
                                    ? silent_host_->connection_count()
                                    : streaming_.cdn.log(url_path(i)).size();
      EXPECT_GE(count, asked[i].first);
      EXPECT_LE(count, asked[i].second);
    }
  }

 private:
  // The URL of script `index`, answering as the script says.
  std::string set_up(std::size_t index) {
    const std::string path = url_path(index);
    const UrlScript& script = scripts_[index];
    if (script.kind == UrlScript::kNeverSendsAByte) {
      if (!silent_host_) silent_host_.emplace();
      return silent_host_->http_url(path);
    }
    if (script.kind == UrlScript::kDropsSyns) {
      if (!black_hole_) black_hole_.emplace();
      return black_hole_->http_url(path);
    }
    std::string url = streaming_.cdn.add_file(path, streaming_.bytes);
    switch (script.kind) {
      case UrlScript::kSilent: streaming_.cdn.set_default(path, CdnScript{.hold = gate_}); break;
      case UrlScript::kLosesItsFirstRequest: streaming_.cdn.script(path, CdnScript{.hold = gate_}); break;
      case UrlScript::kRefuses: streaming_.cdn.outage(path, script.outage); break;
      default: break;  // served as asked
    }
    if (script.late > 0ms) streaming_.cdn.delay_answers(path, script.late);
    return url;
  }

  Streaming& streaming_;
  const std::vector<UrlScript> scripts_;
  const std::shared_ptr<AnswerGate> gate_ = std::make_shared<AnswerGate>();
  std::optional<testkit::SilentServer> silent_host_;
  std::optional<testkit::BlackHoleListener> black_hole_;
};

// Short enough for the tests, long enough that a loaded machine's loopback
// answer comes well within it.
constexpr auto kShortHedge = 300ms;

AudioFetchParams short_hedge() {
  AudioFetchParams params = AudioFetchParams::get();
  params.hedge_delay = kShortHedge;
  return params;
}

struct HedgeCase {
  const char* name;
  std::vector<UrlScript> urls;
  std::optional<std::chrono::milliseconds> measured;  // the CDN's time to first byte before the open
  // The open's second request, if any, comes at least this long after the
  // open began: the hedge limit, and a URL's back-off before its second try.
  std::chrono::milliseconds second_request_after;
  std::vector<AskedRange> asked;
};

const HedgeCase kHedgeCases[] = {
    {"a silent URL, then a good one", {{UrlScript::kSilent}, {}}, std::nullopt, kShortHedge, {{1, 1}, {1, 1}}},
    {"a silent URL, then a good one, on a CDN measured at 200 ms", {{UrlScript::kSilent}, {}}, 200ms, 600ms,
     {{1, 1}, {1, 1}}},
    // No connection sets up: the measured time to first byte bounds a
    // set-up too, so the next URL goes out after three of it (1.8 s).
    {"a URL whose host drops every SYN, then a good one, on a CDN measured at 600 ms",
     {{UrlScript::kDropsSyns}, {}}, 600ms, 0ms, {{0, 0}, {1, 1}}},
    // The hedge, then the back-off's first wait: the second try, on a
    // connection of its own, is answered.
    {"the only URL, losing its first request", {{UrlScript::kLosesItsFirstRequest}}, std::nullopt, kShortHedge + 100ms,
     {{2, 2}}},
    // Slow, not silent: the first try still answers, and few go out meanwhile.
    {"the only URL, answering every request after three hedge limits",
     {{UrlScript::kAnswersLate, {}, 3 * kShortHedge}}, std::nullopt, kShortHedge + 100ms, {{1, 2}}},
    // Each try that falls silent doubles the next one's limit: tries at 0,
    // 0.4 and 1.2 s before the first one's head at 1.8 s. A limit that stayed
    // at the hedge would send a fourth at 1.6 s.
    {"the only URL, answering every request after six hedge limits",
     {{UrlScript::kAnswersLate, {}, 6 * kShortHedge}}, std::nullopt, kShortHedge + 100ms, {{1, 3}}},
};

// A try without an answer within the hedge limit lets the next go out beside
// it, the next URL or the same one again; the first answer wins, and the
// tries it leaves behind are dropped, not failed.
TEST(AudioFileSource, HedgesATryThatGetsNoAnswer) {
  for (const HedgeCase& c : kHedgeCases) {
    SCOPED_TRACE(c.name);
    LogCapture log(LogLevel::kDebug);
    Streaming streaming(100'000);
    const UrlList urls(streaming, c.urls);
    if (c.measured) streaming.session->cdn_first_byte_time()->set(*c.measured);
    const auto started = std::chrono::steady_clock::now();
    Result<AudioFileSource> file = streaming.open(short_hedge());
    const std::chrono::milliseconds took = since(started);
    ::testing::Test::RecordProperty(std::string(c.name) + "_ms", static_cast<int>(took.count()));
    ASSERT_TRUE(file) << file.error().diagnostic();
    // Without a hedge, a silent URL costs its whole 10 s.
    EXPECT_LT(took, 5s);
    const std::vector<testkit::CdnLogEntry> requests = streaming.cdn.log();
    if (requests.size() >= 2) {
      EXPECT_GE(requests[1].at - started, c.second_request_after);
    }
    urls.expect_asked(c.asked);
    for (const std::string& message : log.messages(kFetchTarget)) {
      EXPECT_FALSE(message.starts_with("Fetching ")) << message;
    }
    EXPECT_EQ(read_bytes(*file, 100'000), streaming.bytes);
  }
}

// Both answers one and a half hedge limits late.
constexpr auto kLateByAHedgeAndAHalf = kShortHedge * 3 / 2;

struct FinalAnswerCase {
  const char* name;
  std::vector<UrlScript> urls;
  const char* error;  // "" when the open succeeds
  // The open ends no sooner: the answer of the first URL's try.
  std::chrono::milliseconds took_at_least;
};

const FinalAnswerCase kFinalAnswerCases[] = {
    {"a slow good URL, then one answering 404",
     {{UrlScript::kAnswersLate, {}, kLateByAHedgeAndAHalf}, {UrlScript::kRefuses, {.length = 1h, .status = 404}}},
     "", kLateByAHedgeAndAHalf},
    {"a URL refusing slowly, then one answering 404",
     {{UrlScript::kRefuses, {.length = 1h}, kLateByAHedgeAndAHalf}, {UrlScript::kRefuses, {.length = 1h, .status = 404}}},
     "invalid status code 404 Not Found", kLateByAHedgeAndAHalf},
    {"a URL answering 404 slowly, then a good one",
     {{UrlScript::kRefuses, {.length = 1h, .status = 404}, kLateByAHedgeAndAHalf}, {}}, "", kShortHedge},
};

// A final answer of one try (a status that is neither 206 nor a refusal for
// now) ends the open only once no other try waits, and no new try goes out
// meanwhile; a 206 wins at once.
TEST(AudioFileSource, AFinalAnswerWaitsForTheTriesStillWaiting) {
  for (const FinalAnswerCase& c : kFinalAnswerCases) {
    SCOPED_TRACE(c.name);
    Streaming streaming(100'000);
    const UrlList urls(streaming, c.urls);
    const auto started = std::chrono::steady_clock::now();
    Result<AudioFileSource> file = streaming.open(short_hedge());
    const std::chrono::milliseconds took = since(started);
    ::testing::Test::RecordProperty(std::string(c.name) + "_ms", static_cast<int>(took.count()));
    EXPECT_GE(took, c.took_at_least);
    urls.expect_asked({{1, 1}, {1, 1}});
    expect_read_whole_or_failed(file, c.error, streaming.bytes);
  }
}

// Shorter back-off waits to go with the short hedge: a try after a silence
// goes out 1.1 hedge limits after the silent one, as with the library's own
// limits.
AudioFetchParams short_hedge_and_back_off() {
  AudioFetchParams params = short_hedge();
  params.retry_delay = kShortHedge / 10;
  params.first_response_timeout = kShortWait;
  return params;
}

struct LostRequestsCase {
  const char* name;
  std::chrono::milliseconds lost_for;  // from the first request on
};

const LostRequestsCase kLostRequestsCases[] = {
    {"1.2 hedge limits", kShortHedge * 6 / 5},
    {"2 hedge limits", kShortHedge * 2},
};

// The only URL of the list reads every request and answers none for a while
// (on a dead path, no reset), then answers every one: past its hedge it is
// asked again at its back-off's pace, beside the tries still silent, each
// with twice the limit of the last to fall silent: at 0, 1.1 and 3.3 hedge
// limits, the third answered.
TEST(AudioFileSource, AsksAURLThatLosesItsRequestsAgainAtItsBackOffsPace) {
  const AudioFetchParams params = short_hedge_and_back_off();
  for (const LostRequestsCase& c : kLostRequestsCases) {
    SCOPED_TRACE(c.name);
    Streaming streaming(100'000);
    streaming.cdn.outage("/audio", testkit::CdnOutage{.length = c.lost_for, .silent = true});
    const auto started = std::chrono::steady_clock::now();
    Result<AudioFileSource> file = streaming.open(params);
    ::testing::Test::RecordProperty(std::string(c.name) + "_ms", static_cast<int>(since(started).count()));
    ASSERT_TRUE(file) << file.error().diagnostic();
    const std::vector<testkit::CdnLogEntry> asked = streaming.cdn.log("/audio");
    ASSERT_GE(asked.size(), 2u);
    // A fourth only where a loaded machine's answer took longer than its limit.
    EXPECT_LE(asked.size(), 4u);
    EXPECT_GE(asked[1].at - started, kShortHedge + params.retry_delay);
    // The second is lost as well, unless a loaded machine sent it only once the
    // loss was over.
    if (asked[1].at - asked[0].at < c.lost_for) {
      ASSERT_GE(asked.size(), 3u);
      EXPECT_GE(asked[2].at - started, 3 * kShortHedge + 3 * params.retry_delay);
    }
    EXPECT_EQ(read_bytes(*file, 100'000), streaming.bytes);
  }
}

// The content server restarting, from its first connection on, for a
// while: over TLS on HTTP/1.1, every connection is closed inside its
// handshake; on HTTP/2, every new session ends with GOAWAY(INTERNAL_ERROR)
// once its request has come.
struct CdnRestart {
  CdnProtocol protocol;
  std::chrono::milliseconds length;
};

struct RealLimitCase {
  const char* name;
  std::vector<UrlScript> urls;
  std::chrono::seconds within;  // opened within; a URL's whole allowance is 10 s
  std::vector<AskedRange> asked;
  std::optional<CdnRestart> restart{};  // none: plain HTTP/1.1
};

constexpr std::size_t kMany = 100;

const RealLimitCase kRealLimitCases[] = {
    {"a URL that reads the request and never answers, then a good one", {{UrlScript::kSilent}, {}}, 3s,
     {{1, 1}, {1, 1}}},
    // A second connection only if the good URL's answer took longer than a
    // hedge limit.
    {"a URL that takes the connection and never sends a byte, then a good one",
     {{UrlScript::kNeverSendsAByte}, {}}, 3s, {{1, 2}, {1, 1}}},
    // Nothing reaches the first URL's host: its tries are not counted.
    {"a URL whose host drops every SYN, then a good one", {{UrlScript::kDropsSyns}, {}}, 3s, {{0, kMany}, {1, 1}}},
    {"the only URL, losing its first request", {{UrlScript::kLosesItsFirstRequest}}, 5s, {{2, 2}}},
    {"a URL refusing for 1.5 s while the other is silent",
     {{UrlScript::kRefuses, {.length = 1500ms}}, {UrlScript::kSilent}}, 4s, {{2, kMany}, {1, 2}}},
    {"a URL rate-limited for good asking for 10 s while the other refuses for a second",
     {{UrlScript::kRefuses, {.length = 1h, .status = 429, .retry_after = "10"}},
      {UrlScript::kRefuses, {.length = 1s}}},
     3s, {{1, 1}, {2, kMany}}},
    {"the only URL, over TLS, its server closing every connection inside the handshake for 1.5 s",
     {{}}, 4s, {{1, 1}}, CdnRestart{CdnProtocol::kHttp1, 1500ms}},
    {"the only URL, over HTTP/2, its server ending every session with GOAWAY(INTERNAL_ERROR) for 1.5 s",
     {{}}, 4s, {{1, 1}}, CdnRestart{CdnProtocol::kHttp2, 1500ms}},
};

// Connections, or sessions, that the restarting content server turned away.
std::size_t turned_away(FakeCdn& cdn, CdnProtocol protocol) {
  if (protocol == CdnProtocol::kHttp1) return cdn.server().dropped_connections();
  // An ended session's request is recorded unanswered; the CDN logs only those it answers.
  return cdn.http2_server().request_count() - cdn.log().size();
}

// With the library's own limits: a URL that does not answer, one whose host
// is gone, one that is down or rate-limited for long, or a server restarting,
// costs the open seconds, not the whole list.
TEST(AudioFileSource, OpensWithinSecondsPastASilentOrBusyURL) {
  for (const RealLimitCase& c : kRealLimitCases) {
    SCOPED_TRACE(c.name);
    Streaming streaming(100'000, false, c.restart ? std::optional(c.restart->protocol) : std::nullopt);
    const UrlList urls(streaming, c.urls);
    if (c.restart && c.restart->protocol == CdnProtocol::kHttp1) {
      streaming.cdn.server().drop_connections({.length = c.restart->length});
    } else if (c.restart) {
      streaming.cdn.http2_server().end_new_sessions(c.restart->length, quorvane::testing::Http2Error::kInternalError);
    }
    const auto started = std::chrono::steady_clock::now();
    Result<AudioFileSource> file = streaming.open();
    const std::chrono::milliseconds took = since(started);
    ::testing::Test::RecordProperty(std::string(c.name) + "_ms", static_cast<int>(took.count()));
    ASSERT_TRUE(file) << file.error().diagnostic();
    EXPECT_LT(took, c.within);
    urls.expect_asked(c.asked);
    if (c.restart) {
      const std::size_t away = turned_away(streaming.cdn, c.restart->protocol);
      ::testing::Test::RecordProperty(std::string(c.name) + "_turned_away", static_cast<int>(away));
      // Asked again after the back-off's waits, 0.1 s and then twice the
      // last: at 0, 0.1, 0.3, 0.7 and 1.5 s at most while the restart lasts.
      EXPECT_GE(away, 2u);
      EXPECT_LE(away, 5u);
      EXPECT_GE(took, c.restart->length);
    }
    EXPECT_EQ(read_bytes(*file, 100'000), streaming.bytes);
  }
}

struct DeadServerCase {
  const char* name;
  std::vector<UrlScript> urls;
};

const DeadServerCase kDeadServerCases[] = {
    {"every URL refusing", {{UrlScript::kRefuses, {.length = 1h}}, {UrlScript::kRefuses, {.length = 1h}}}},
    {"every URL silent", {{UrlScript::kSilent}, {UrlScript::kSilent}, {UrlScript::kSilent}}},
    {"the only URL, silent", {{UrlScript::kSilent}}},
};

// Two URLs over TLS behind a link of 250 ms round trips, on a CDN whose heads
// the session measured at one round trip: a new connection's set-up (TCP,
// TLS) takes two round trips before its request goes out, its head one more,
// each limited to three times the measured round trip. The set-up has a limit
// of its own, so the open's first try is not taken for silent, and the second
// URL is not asked beside it. A machine too slow to set up or answer within
// those limits rightly asks beside it: the test tells only when its own
// timings show both in time.
TEST(AudioFileSource, TakesANewConnectionsSetUpForNoSilence) {
  constexpr auto kRoundTrip = 250ms;
  constexpr auto kLimit = 3 * kRoundTrip;
  Streaming streaming(100'000, false, CdnProtocol::kHttp1);
  testkit::SlowLink link(streaming.cdn.server().port(), kRoundTrip);
  const std::string second = streaming.cdn.add_file("/second", streaming.bytes);
  streaming.session->set_cdn_urls(kFile, {link.through(streaming.url), link.through(second)});
  streaming.session->cdn_first_byte_time()->set(kRoundTrip);
  const auto started = std::chrono::steady_clock::now();
  Result<AudioFileSource> file = streaming.open(short_hedge());
  const std::chrono::milliseconds took = since(started);
  const std::size_t connections = link.connections();
  ::testing::Test::RecordProperty("connections", static_cast<int>(connections));
  ::testing::Test::RecordProperty("took_ms", static_cast<int>(took.count()));
  ASSERT_TRUE(file) << file.error().diagnostic();
  EXPECT_GE(took, 3 * kRoundTrip);
  EXPECT_TRUE(streaming.cdn.log("/second").empty());
  // The request reached the server after its set-up ended; the set-up took at
  // least its two round trips, so the head came by the open's end, less them.
  const auto first_request = streaming.cdn.log().front().at;
  const bool setup_in_time = first_request - started < kLimit;
  const bool head_in_time = took - 2 * kRoundTrip < kLimit;
  ::testing::Test::RecordProperty("set_up_and_head_in_time", static_cast<int>(setup_in_time && head_in_time));
  if (setup_in_time && head_in_time) {
    EXPECT_EQ(connections, 1u);
  }
}

// A dead server ends the open within about one URL's allowance (2 s here),
// each URL paced by its own back-off, a silent one no faster than a refusing
// one.
TEST(AudioFileSource, ADeadServerEndsTheOpenWithinTheAllowance) {
  AudioFetchParams params = short_hedge();
  params.first_response_timeout = kShortWait;
  const std::chrono::milliseconds back_off[] = {100ms, 200ms, 400ms};
  for (const DeadServerCase& c : kDeadServerCases) {
    SCOPED_TRACE(c.name);
    Streaming streaming(100'000);
    const UrlList urls(streaming, c.urls);
    const auto started = std::chrono::steady_clock::now();
    Result<AudioFileSource> file = streaming.open(params);
    const std::chrono::milliseconds took = since(started);
    ::testing::Test::RecordProperty(std::string(c.name) + "_ms", static_cast<int>(took.count()));
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind(), ErrorKind::kUnavailable);
    EXPECT_EQ(file.error().error().text(), fmt::format("{} URLs failed, none left to try", c.urls.size()));
    // Asked one after the other, one allowance each, it would take one per URL.
    EXPECT_LT(took, 2 * kShortWait);
    const std::vector<testkit::CdnLogEntry> all = streaming.cdn.log();
    ASSERT_FALSE(all.empty());
    for (std::size_t i = 0; i < c.urls.size(); ++i) {
      SCOPED_TRACE(url_path(i));
      const std::vector<testkit::CdnLogEntry> asked = streaming.cdn.log(url_path(i));
      ASSERT_FALSE(asked.empty());
      EXPECT_LT(asked.front().at - all.front().at, kShortWait);
      if (c.urls[i].kind == UrlScript::kRefuses) {
        // How many tries the allowance holds depends on how fast the refusals
        // come back, which a loaded machine slows; the waits between those it
        // held are the back-off's, however many they are.
        ASSERT_GE(asked.size(), 3u);
        for (std::size_t gap = 0; gap < std::min(std::size(back_off), asked.size() - 1); ++gap) {
          EXPECT_GE(asked[gap + 1].at - asked[gap].at, back_off[gap]) << gap;
        }
      } else {
        // Its second try only after its first's hedge limit and back-off,
        // and each limit twice the last: few tries in an allowance.
        EXPECT_LE(asked.size(), 3u);
        if (asked.size() >= 2) {
          EXPECT_GE(asked[1].at - started, kShortHedge + params.retry_delay);
        }
      }
    }
  }
}

// The open's winning answer is the file's first time-to-first-byte sample
// (its body is not timed), and the session's estimate for the next open's
// hedge; the download's later samples keep that estimate up to date.
TEST(AudioFileSource, TimesItsFirstAnswerForTheDownloadAndTheSession) {
  Streaming streaming(1'000'000);
  streaming.cdn.script("/audio", CdnScript{.head_delay = 100ms});
  Result<AudioFileSource> file = streaming.open();
  ASSERT_TRUE(file) << file.error().diagnostic();
  const std::optional<std::chrono::milliseconds> estimate = streaming.session->cdn_first_byte_time()->get();
  ASSERT_TRUE(estimate);
  EXPECT_GE(*estimate, 100ms);
  const StreamedFileShared& shared = *file->streamed()->shared();
  EXPECT_TRUE(eventually([&] { return shared.ping_time_ms() >= 100; })) << shared.ping_time_ms();
  ::testing::Test::RecordProperty("first_sample_ms", static_cast<int>(shared.ping_time_ms()));
  EXPECT_EQ(shared.throughput(), 0u);

  streaming.cdn.delay_answers("/audio", 300ms);
  ASSERT_TRUE(file->seek(SeekFrom::start(500'000)));
  EXPECT_EQ(read_bytes(*file, 100), streaming.bytes.substr(500'000, 100));
  // The mean of the two samples.
  EXPECT_TRUE(eventually([&] {
    const std::optional<std::chrono::milliseconds> now = streaming.session->cdn_first_byte_time()->get();
    return shared.ping_time_ms() >= 200 && now && static_cast<std::uint64_t>(now->count()) == shared.ping_time_ms();
  })) << shared.ping_time_ms();
}

struct OpenStopCase {
  const char* name;
  bool refused;                      // every request refused; else none answered
  std::size_t requests_before_stop;  // the stop comes once the server has these
  std::chrono::milliseconds hedge;
};

const OpenStopCase kOpenStopCases[] = {
    {"refused, in the back-off", true, 3, 1000ms},
    {"unanswered, in the wait for the answer", false, 1, 1000ms},
    {"unanswered, during a hedge: two tries waiting", false, 2, 300ms},
};

// A stop of the load that opens a file ends the open at once, through its
// back-off or its wait for answers, and then asks nothing more.
TEST(AudioFileSource, AStopEndsTheOpenAtOnce) {
  for (const OpenStopCase& c : kOpenStopCases) {
    SCOPED_TRACE(c.name);
    Streaming streaming(1'000'000);
    auto gate = std::make_shared<AnswerGate>();
    if (c.refused) {
      streaming.cdn.outage("/audio", testkit::CdnOutage{.length = 1h});
    } else {
      streaming.cdn.set_default("/audio", CdnScript{.hold = gate});
    }
    AudioFetchParams params = AudioFetchParams::get();
    params.hedge_delay = c.hedge;
    std::stop_source stop;
    auto opening = std::async(std::launch::async, [&] {
      return run_result(AudioFileSource::open(streaming.session, kFile, kBytesPerSecond, params, stop.get_token()));
    });
    ASSERT_TRUE(eventually([&] { return streaming.cdn.log("/audio").size() >= c.requests_before_stop; }));
    const auto stopped_at = std::chrono::steady_clock::now();
    stop.request_stop();
    // Well before the open's own limit of 10 s.
    ASSERT_EQ(opening.wait_for(5s), std::future_status::ready);
    Result<AudioFileSource> file = opening.get();
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind(), ErrorKind::kCancelled);
    // Longer than the back-off's longest wait: no try after the stop, but
    // perhaps the one already on its way.
    std::this_thread::sleep_for(AudioFetchParams::get().maximum_retry_delay + 200ms);
    const std::vector<testkit::CdnLogEntry> asked = streaming.cdn.log("/audio");
    EXPECT_LE(std::count_if(asked.begin(), asked.end(),
                            [&](const testkit::CdnLogEntry& entry) { return entry.at > stopped_at; }),
              1);
    gate->open();
  }
}

// A stop of the load that opened a file ends a read waiting for its bytes at
// once; later reads fail at once and ask for nothing.
TEST(AudioFileSource, AStopEndsTheReadsOfTheFileAtOnce) {
  Streaming streaming(1'000'000);
  std::stop_source stop;
  Result<AudioFileSource> file = run_result(
      AudioFileSource::open(streaming.session, kFile, kBytesPerSecond, AudioFetchParams::get(), stop.get_token()));
  ASSERT_TRUE(file);
  auto gate = std::make_shared<AnswerGate>();
  streaming.cdn.set_default("/audio", CdnScript{.hold = gate});
  ASSERT_TRUE(file->seek(SeekFrom::start(500'000)));
  auto reading = std::async(std::launch::async, [&] {
    std::uint8_t buffer[100];
    return file->read(buffer);
  });
  ASSERT_TRUE(eventually([&] { return streaming.cdn.log("/audio").size() >= 2; }));
  stop.request_stop();
  // Well before the read's own limit of 8 s.
  ASSERT_EQ(reading.wait_for(5s), std::future_status::ready);
  Result<std::size_t> read = reading.get();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::kCancelled);

  const std::size_t asked = streaming.cdn.log("/audio").size();
  ASSERT_TRUE(file->seek(SeekFrom::start(800'000)));
  std::uint8_t buffer[100];
  EXPECT_FALSE(file->read(buffer));
  EXPECT_FALSE(file->fetch_controller()->fetch_blocking(ByteRange{900'000, 100}));
  gate->open();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(streaming.cdn.log("/audio").size(), asked);
}

// How the download's end is asked for: the load's stop, or the file and its
// controllers dropped (the reading side gone).
enum class DownloadEnd { kStopped, kReaderGone };

struct StopCase {
  const char* name;
  testkit::CdnOutage outage;  // from the first request after the open
  DownloadEnd end;
};

// The back-off waits 10 s and a request without a head is not dropped for a
// minute, so that each wait below would run on for seconds by itself.
const StopCase kStopCases[] = {
    {"a 429 asking for 10 s, stopped", {.length = 1h, .status = 429, .retry_after = "10"}, DownloadEnd::kStopped},
    {"a back-off of 10 s, stopped", {.length = 1h}, DownloadEnd::kStopped},
    {"a request in flight, stopped", {.length = 1h, .silent = true}, DownloadEnd::kStopped},
    {"a 429 asking for 10 s, the reader gone", {.length = 1h, .status = 429, .retry_after = "10"},
     DownloadEnd::kReaderGone},
    {"a back-off of 10 s, the reader gone", {.length = 1h}, DownloadEnd::kReaderGone},
    {"a request in flight, the reader gone", {.length = 1h, .silent = true}, DownloadEnd::kReaderGone},
};

// The end of a download ends its waits and drops its requests in flight at
// once, and no request goes out after it.
TEST(AudioFileSource, AStoppedOrAbandonedDownloadEndsItsWaitsAndAsksNothingMore) {
  AudioFetchParams params = AudioFetchParams::get();
  params.retry_delay = 10s;
  params.maximum_retry_delay = 10s;
  params.head_silence = 60s;
  params.download_timeout = 60s;
  for (const StopCase& c : kStopCases) {
    SCOPED_TRACE(c.name);
    Streaming streaming(1'000'000);
    std::stop_source stop;
    std::optional<Result<AudioFileSource>> file = run_result(
        AudioFileSource::open(streaming.session, kFile, kBytesPerSecond, params, stop.get_token()));
    ASSERT_TRUE(*file);
    const std::shared_ptr<StreamedFileShared> shared = (*file)->streamed()->shared();
    streaming.cdn.outage("/audio", c.outage);
    // Each answer a second late: the three requests are out before the first
    // failure's back-off could hold the others back, however slow the machine.
    streaming.cdn.delay_answers("/audio", 1s);
    const auto under_way = [&shared] {
      quorvane::MutexLock lock(shared->status_mutex);
      return shared->requests_for_readers();
    };
    {
      // Three requests go out at once.
      Result<FetchController> controller = (*file)->fetch_controller();
      for (const std::uint64_t start : {500'000, 700'000, 900'000}) controller->fetch(ByteRange{start, 100});
    }
    ASSERT_TRUE(eventually([&] { return streaming.cdn.log("/audio").size() >= 4; }));
    // Their answers taken, their waits begun.
    std::this_thread::sleep_for(1300ms);
    ASSERT_EQ(under_way(), 3u);
    const auto ended_at = std::chrono::steady_clock::now();
    if (c.end == DownloadEnd::kStopped) {
      stop.request_stop();
    } else {
      file.reset();
    }
    // Well before the 10 s that the wait or the request would take alone.
    const bool freed =
        eventually([&] { return under_way() == 0 && streaming.cdn.server().in_flight("/audio") == 0; }, 5s);
    ::testing::Test::RecordProperty(std::string(c.name) + "_ms", static_cast<int>(since(ended_at).count()));
    EXPECT_TRUE(freed);
    std::this_thread::sleep_for(500ms);
    const std::vector<testkit::CdnLogEntry> asked = streaming.cdn.log("/audio");
    EXPECT_EQ(std::count_if(asked.begin(), asked.end(),
                            [&](const testkit::CdnLogEntry& entry) { return entry.at > ended_at; }),
              0);
  }
}

// Every answer a second late, and an outage ending 0.3 s before the last-try
// point (twice the time to first byte, 2 s, before the reader's 8 s limit):
// the back-off's try before that point is answered after it, and one more try
// goes out at once, in time for its answer. A machine that sends its tries
// late meets the outage's end instead. With the library's own limits.
TEST(AudioFileSource, TriesOnceMoreAtOnceWhenTheTryBeforeTheLastTryPointIsAnsweredAfterIt) {
  Streaming streaming(1'000'000);
  streaming.cdn.delay_answers("/audio", 1000ms);
  Result<AudioFileSource> file = streaming.open();
  ASSERT_TRUE(file) << file.error().diagnostic();
  streaming.cdn.outage("/audio", testkit::CdnOutage{.length = 5700ms});
  ASSERT_TRUE(file->seek(SeekFrom::start(500'000)));
  const auto started = std::chrono::steady_clock::now();
  std::uint8_t buffer[100];
  Result<std::size_t> read = file->read(buffer);
  ::testing::Test::RecordProperty("read_after_ms", static_cast<int>(since(started).count()));
  ASSERT_TRUE(read) << read.error().diagnostic();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), *read), streaming.bytes.substr(500'000, *read));
}

struct DownloadFailoverCase {
  const char* name;
  std::optional<testkit::CdnOutage> outage;  // of the first URL, once it answered the open
  std::optional<CdnScript> after_open;       // every later answer of the first URL
};

const DownloadFailoverCase kDownloadFailoverCases[] = {
    {"503 to everything", testkit::CdnOutage{.length = 1h, .answered_first = 1}, std::nullopt},
    {"every body cut before its first byte", std::nullopt, CdnScript{.cut_after = 0}},
    {"silent", testkit::CdnOutage{.length = 1h, .silent = true, .answered_first = 1}, std::nullopt},
    {"every body stalled halfway",
     testkit::CdnOutage{.length = 1h, .stall_bodies_halfway = true, .answered_first = 1}, std::nullopt},
};

// The download keeps the open's list of URLs: once the URL that answered the
// open fails for now or falls silent, the file comes whole from the next.
TEST(AudioFileSource, DownloadsFromTheNextURLOnceTheFirstFails) {
  for (const DownloadFailoverCase& c : kDownloadFailoverCases) {
    SCOPED_TRACE(c.name);
    Streaming streaming(1'000'000);
    const std::string first = streaming.cdn.add_file("/url0", streaming.bytes);
    const std::string second = streaming.cdn.add_file("/url1", streaming.bytes);
    if (c.outage) streaming.cdn.outage("/url0", *c.outage);
    if (c.after_open) {
      streaming.cdn.script("/url0", CdnScript{});
      streaming.cdn.set_default("/url0", *c.after_open);
    }
    streaming.session->set_cdn_urls(kFile, {first, second});
    // The library's own limits: the point is which URL is asked, and a loaded
    // machine's answer must not count as silence.
    Result<AudioFileSource> file = streaming.open();
    ASSERT_TRUE(file) << file.error().diagnostic();
    const std::string read = read_bytes(*file, 1'000'000);
    EXPECT_EQ(read.size(), streaming.bytes.size());
    EXPECT_TRUE(read == streaming.bytes);
    const std::size_t asked_first = streaming.cdn.log("/url0").size();
    const std::size_t asked_second = streaming.cdn.log("/url1").size();
    ::testing::Test::RecordProperty(std::string(c.name) + "_first_url_requests", static_cast<int>(asked_first));
    ::testing::Test::RecordProperty(std::string(c.name) + "_second_url_requests", static_cast<int>(asked_second));
    EXPECT_GE(asked_second, 1u);
    // The open, the range that failed, and no more once the second serves;
    // a few more where a loaded machine's answer of the second came past its
    // silence limit. A download that kept the first URL asked it for every
    // range (16 here).
    EXPECT_LE(asked_first, 5u);
  }
}

// The open hands on what it found of each URL: the download fails over to a
// URL that the open found nothing wrong with before one that fell silent or
// failed there. URL 1 answers the open late, then refuses; URL 2 falls
// silent in the open and for good; URL 3 is slow, its try still within its
// limit when URL 1's answer comes. Asked in list order, the download's
// failover would wait out URL 2's silence first.
TEST(AudioFileSource, FailsOverFirstToAURLThatDidNotFailInTheOpen) {
  constexpr auto kHedge = 200ms;
  AudioFetchParams params = AudioFetchParams::get();
  params.hedge_delay = kHedge;
  Streaming streaming(100'000);
  // Tries at 0, 0.2 s (URL 2, limit 0.4 s) and 0.6 s (URL 3, limit 0.8 s);
  // URL 1's head at 1 s, URL 3's due at 1.4 s.
  const UrlList urls(streaming, {{UrlScript::kRefuses, {.length = 1h, .answered_first = 1}, 5 * kHedge},
                                 {UrlScript::kSilent},
                                 {UrlScript::kAnswersLate, {}, 4 * kHedge}});
  Result<AudioFileSource> file = streaming.open(params);
  ASSERT_TRUE(file) << file.error().diagnostic();
  const auto opened = std::chrono::steady_clock::now();
  EXPECT_EQ(read_bytes(*file, 100'000), streaming.bytes);
  const std::vector<testkit::CdnLogEntry> silent = streaming.cdn.log(url_path(1));
  EXPECT_EQ(std::count_if(silent.begin(), silent.end(),
                          [&](const testkit::CdnLogEntry& entry) { return entry.at >= opened; }),
            0);
}

struct OneUrlSilenceCase {
  const char* name;
  std::optional<testkit::CdnProtocol> tls;
  testkit::CdnOutage outage;  // from the first request after the open
};

const OneUrlSilenceCase kOneUrlSilenceCases[] = {
    {"no head, over HTTP/1.1", std::nullopt, {.length = 200ms, .silent = true}},
    {"no head, over HTTP/2", testkit::CdnProtocol::kHttp2, {.length = 200ms, .silent = true}},
    {"a body stalled halfway, over HTTP/2", testkit::CdnProtocol::kHttp2,
     {.length = 200ms, .stall_bodies_halfway = true}},
};

// A URL alone in its list that falls silent for a moment is asked again, on a
// connection of its own: the silent one may be dead, though HTTP/2 would
// carry the request beside the silent stream.
TEST(AudioFileSource, AsksASilentURLAgainOnAConnectionOfItsOwn) {
  for (const OneUrlSilenceCase& c : kOneUrlSilenceCases) {
    SCOPED_TRACE(c.name);
    Streaming streaming(1'000'000, false, c.tls);
    // The library's own limits, so a loaded machine's answer is no silence.
    Result<AudioFileSource> file = streaming.open();
    ASSERT_TRUE(file) << file.error().diagnostic();
    streaming.cdn.outage("/audio", c.outage);
    const std::string read = read_bytes(*file, 1'000'000);
    EXPECT_EQ(read.size(), streaming.bytes.size());
    EXPECT_TRUE(read == streaming.bytes);
    if (c.tls) {
      EXPECT_GE(streaming.cdn.http2_server().connection_count(), 2u);
    }
  }
}

// The first range counts as requested once the open returns: the header
// read that follows sends no request of its own.
TEST(AudioFileSource, CountsItsFirstRangeAsRequestedWhenItOpens) {
  Streaming streaming(1'000'000);
  Result<AudioFileSource> file = streaming.open();
  ASSERT_TRUE(file);
  StreamedFileShared& shared = *file->streamed()->shared();
  {
    quorvane::MutexLock lock(shared.status_mutex);
    EXPECT_GE(shared.download_status.requested.union_with(shared.download_status.downloaded)
                  .contained_length_from_value(0),
              AudioFetchParams::get().minimum_request_size);
  }
  ASSERT_TRUE(file->seek(SeekFrom::start(144)));
  EXPECT_EQ(read_bytes(*file, 23), streaming.bytes.substr(144, 23));
  EXPECT_EQ(streaming.ranges(), std::vector<std::string>{"bytes=0-65535"});
}

// The player's reads never wait: where the bytes have not come, a read asks
// for them as a blocking read does and fails at once with WouldBlock, its
// position unchanged; once they have come it reads them. A peek only looks
// at what is there.
TEST(AudioFileSource, ReadsWithoutWaitingAndPeeksWithoutAsking) {
  Streaming streaming(1'000'000);
  Result<AudioFileSource> file = streaming.open(steady_link());
  ASSERT_TRUE(file);
  std::array<std::uint8_t, 100> buffer{};
  const auto holds = [&](std::uint64_t position) {
    return std::string(buffer.begin(), buffer.end()) == streaming.bytes.substr(position, buffer.size());
  };
  // The first range comes with the open, piece by piece.
  ASSERT_TRUE(eventually([&] { return *file->peek(65'500, buffer) == 36u; }));
  EXPECT_EQ(*file->peek(1000, buffer), buffer.size());
  EXPECT_TRUE(holds(1000));
  EXPECT_EQ(*file->peek(600'000, buffer), 0u);

  ASSERT_EQ(*file->seek(SeekFrom::start(600'000)), 600'000u);
  Result<std::size_t> missing = file->read_present(buffer);
  ASSERT_FALSE(missing);
  const auto* io = dynamic_cast<const IoError*>(&missing.error().error());
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->kind(), IoKind::kWouldBlock);
  EXPECT_EQ(*file->seek(SeekFrom::current(0)), 600'000u);
  Result<std::size_t> read = std::size_t{0};
  EXPECT_TRUE(eventually([&] { return (read = file->read_present(buffer)) && *read == buffer.size(); }));
  EXPECT_TRUE(holds(600'000));
  EXPECT_EQ(streaming.ranges(), (std::vector<std::string>{"bytes=0-65535", "bytes=600000-665535"}));
}

TEST(FetchController, HasNothingToDoPastTheEnd) {
  Streaming streaming(100'000);
  Result<AudioFileSource> file = streaming.open();
  ASSERT_TRUE(file);
  Result<FetchController> controller = file->fetch_controller();
  EXPECT_EQ(controller->file_size(), 100'000u);
  EXPECT_TRUE(controller->fetch_blocking(ByteRange{100'000, 10}));
  EXPECT_TRUE(controller->fetch_blocking(ByteRange{0, 200'000}));  // clipped to the file
  EXPECT_TRUE(controller->range_available(ByteRange{100'000, 10}));
  EXPECT_TRUE(controller->range_available(ByteRange{150'000, 10}));
  EXPECT_TRUE(controller->range_available(ByteRange{99'990, 20}));
  controller->fetch(ByteRange{100'000, 10});
  controller->fetch(ByteRange{UINT64_MAX - 5, 10});
  ASSERT_TRUE(file->seek(SeekFrom::start(200'000)));
  std::uint8_t buffer[10];
  EXPECT_EQ(*file->read(buffer), 0u);
  EXPECT_TRUE(controller->range_to_end_available());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(streaming.ranges(), (std::vector<std::string>{"bytes=0-65535", "bytes=65536-99999"}));
}

TEST(FetchController, OfACachedFileHasEverything) {
  Streaming streaming(1000, true);
  const fs::path cached = streaming.session->audio_folder() / "0a" / "1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d";
  fs::create_directories(cached.parent_path());
  std::ofstream(cached, std::ios::binary) << streaming.bytes;
  Result<AudioFileSource> file = streaming.open();
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->is_cached());
  Result<FetchController> controller = file->fetch_controller();
  EXPECT_EQ(controller->file_size(), 1000u);
  EXPECT_TRUE(controller->range_available(ByteRange{0, 1000}));
  EXPECT_TRUE(controller->range_to_end_available());
  EXPECT_TRUE(controller->fetch_blocking(ByteRange{0, 1000}));
  EXPECT_EQ(*file->seek(SeekFrom::end(-1)), 999u);
  EXPECT_TRUE(streaming.ranges().empty());
}

}  // namespace
}  // namespace qs

namespace qs {
namespace {

TEST(AudioFileSource, EndsItsDownloadWhenDroppedAndLeavesNoFile) {
  Streaming streaming(1'000'000);
  {
    Result<AudioFileSource> file = streaming.open();
    ASSERT_TRUE(file);
    ASSERT_EQ(files_in(streaming.session->temporary_directory()).size(), 1u);
    EXPECT_EQ(read_bytes(*file, 200'000), streaming.bytes.substr(0, 200'000));
  }
  EXPECT_TRUE(eventually([&] { return files_in(streaming.session->temporary_directory()).empty(); }));
}

struct ReadAheadCase {
  const char* name;
  std::optional<CdnScript> script;           // the first request after the load's
  std::optional<testkit::CdnOutage> outage;  // from the first request after the load's
};

const ReadAheadCase kReadAheadCases[] = {
    {"a whole body", std::nullopt, std::nullopt},
    {"a refused request", CdnScript{.status = 503}, std::nullopt},
    // Let go at the body's silence limit, its first half kept.
    {"a body that stalls halfway", std::nullopt, testkit::CdnOutage{.length = 1ms, .stall_bodies_halfway = true}},
};

// In stream mode the download reads ahead until the file is whole, with no
// reader asking: a request that ends, whole or failed, is followed by the next
// once its URL may be asked again (the back-off's cap at the most) or, for a
// body that fell silent, after its silence limit.
TEST(AudioFileSource, ReadsAheadUntilTheFileIsWholeWithNoReaderAsking) {
  for (const ReadAheadCase& c : kReadAheadCases) {
    SCOPED_TRACE(c.name);
    AudioFetchParams params = AudioFetchParams::get();
    params.body_silence = 1s;
    Streaming streaming(1'000'000);
    Result<AudioFileSource> file = streaming.open(params);
    ASSERT_TRUE(file) << file.error().diagnostic();
    Result<FetchController> controller = file->fetch_controller();
    ASSERT_TRUE(eventually([&] { return controller->range_available(ByteRange{0, 65'536}); }));
    if (c.script) streaming.cdn.script("/audio", *c.script);
    if (c.outage) streaming.cdn.outage("/audio", *c.outage);
    controller->enter_stream_mode_and_ask_ahead();
    // One read at the start, as a load's last: it asks for the read-ahead, and
    // nothing reads after it.
    EXPECT_EQ(read_bytes(*file, 100), streaming.bytes.substr(0, 100));
    const auto started = std::chrono::steady_clock::now();
    const bool whole = eventually([&] { return controller->range_available(ByteRange{0, 1'000'000}); }, 20s);
    ::testing::Test::RecordProperty(std::string(c.name) + "_whole_after_ms", static_cast<int>(since(started).count()));
    const std::vector<testkit::CdnLogEntry> served = streaming.cdn.log("/audio");
    ASSERT_TRUE(whole) << served.size() << " requests";
    ASSERT_GE(served.size(), 3u);
    // The request after the one that misbehaved came within its limit and the
    // back-off's cap.
    const auto next = std::chrono::duration_cast<std::chrono::milliseconds>(served[2].at - served[1].at);
    ::testing::Test::RecordProperty(std::string(c.name) + "_next_request_ms", static_cast<int>(next.count()));
    EXPECT_LE(next, params.body_silence + params.maximum_retry_delay + 1s);
  }
}

// When a reader starts waiting for bytes that a silent server holds back:
// as the silence begins, during it, or once it ended.
enum class ReaderStarts { kWithTheSilence, kDuringTheSilence, kAfterTheSilence };

struct SilenceRow {
  std::string name;
  std::chrono::milliseconds silence;
  ReaderStarts reader;
  std::chrono::milliseconds round_trip;  // over TLS through a link; 0: loopback
};

std::vector<SilenceRow> silence_rows() {
  std::vector<SilenceRow> rows;
  for (const std::chrono::milliseconds round_trip : {0ms, 150ms}) {
    for (const std::chrono::milliseconds silence : {2000ms, 3500ms, 5000ms, 6500ms, 7500ms}) {
      for (const ReaderStarts reader :
           {ReaderStarts::kWithTheSilence, ReaderStarts::kDuringTheSilence, ReaderStarts::kAfterTheSilence}) {
        const char* when = reader == ReaderStarts::kWithTheSilence     ? "WithIt"
                           : reader == ReaderStarts::kDuringTheSilence ? "DuringIt"
                                                                       : "AfterIt";
        rows.push_back({fmt::format("Silent{}msReaderStarts{}{}", silence.count(), when,
                                    round_trip.count() == 0 ? std::string("OnLoopback")
                                                            : fmt::format("Over{}msTls", round_trip.count())),
                        silence, reader, round_trip});
      }
    }
  }
  return rows;
}

void PrintTo(const SilenceRow& row, std::ostream* out) { *out << row.name; }

class AudioFileSourceSilence : public ::testing::TestWithParam<SilenceRow> {};

// A server that takes requests and answers none for a while, with the
// library's own limits, a reader starting to wait with the silence, during it
// or after it. Whenever the server serves again at least a round trip and the
// last try's lead before the reader's limit, the reader gets its bytes before
// that limit, within the back-off's cap and a new connection's answer of the
// silence's end; otherwise its wait ends at its limit.
TEST_P(AudioFileSourceSilence, ServesTheReaderBeforeItsLimitWheneverTheServerServesInTime) {
  const SilenceRow& row = GetParam();
  const AudioFetchParams& params = AudioFetchParams::get();
  Streaming streaming(1'000'000, false,
                      row.round_trip.count() > 0 ? std::optional(CdnProtocol::kHttp1) : std::nullopt);
  std::optional<testkit::SlowLink> link;
  if (row.round_trip.count() > 0) {
    link.emplace(streaming.cdn.server().port(), row.round_trip);
    streaming.session->set_cdn_urls(kFile, {link->through(streaming.url)});
  }
  Result<AudioFileSource> file = streaming.open();
  ASSERT_TRUE(file) << file.error().diagnostic();
  Result<FetchController> controller = file->fetch_controller();
  ASSERT_TRUE(eventually([&] { return controller->range_available(ByteRange{0, 65'536}); }, 10s));
  const std::size_t served_before = streaming.cdn.log("/audio").size();
  streaming.cdn.outage("/audio", testkit::CdnOutage{.length = row.silence, .silent = true});
  ASSERT_TRUE(file->seek(SeekFrom::start(500'000)));
  const ByteRange wanted{500'000, 100};

  // The bytes' arrival, seen by a look every few milliseconds.
  std::atomic<bool> looking{true};
  std::optional<std::chrono::steady_clock::time_point> arrived;
  std::thread watch([&] {
    while (looking && !controller->range_available(wanted)) std::this_thread::sleep_for(5ms);
    if (controller->range_available(wanted)) arrived = std::chrono::steady_clock::now();
  });
  const auto silence_asked = std::chrono::steady_clock::now();
  if (row.reader != ReaderStarts::kWithTheSilence) {
    controller->fetch(wanted);
    std::this_thread::sleep_until(silence_asked + (row.reader == ReaderStarts::kDuringTheSilence
                                                       ? row.silence / 2
                                                       : row.silence + 500ms));
  }
  const auto reader_began = std::chrono::steady_clock::now();
  std::uint8_t buffer[100];
  Result<std::size_t> read = file->read(buffer);
  const auto reader_ended = std::chrono::steady_clock::now();
  looking = false;
  watch.join();

  const std::vector<testkit::CdnLogEntry> served = streaming.cdn.log("/audio");
  ASSERT_GT(served.size(), served_before);
  // The silence runs from its first request on.
  const auto silence_ends = served[served_before].at + row.silence;
  const auto limit = reader_began + params.download_timeout;
  std::chrono::nanoseconds lead{0};
  {
    StreamedFileShared& shared = *file->streamed()->shared();
    quorvane::MutexLock lock(shared.status_mutex);
    lead = shared.last_try_lead();
  }
  const auto ms = [](auto duration) { return static_cast<int>(duration / 1ms); };
  ::testing::Test::RecordProperty("reader_ended_after_ms", ms(reader_ended - reader_began));
  ::testing::Test::RecordProperty("requests", static_cast<int>(served.size() - served_before));
  if (arrived) ::testing::Test::RecordProperty("arrived_after_silence_ms", ms(*arrived - silence_ends));
  if (silence_ends + row.round_trip + lead <= limit) {
    ASSERT_TRUE(read) << read.error().diagnostic() << " after " << ms(reader_ended - reader_began) << " ms";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), *read), streaming.bytes.substr(500'000, *read));
    ASSERT_TRUE(arrived);
    EXPECT_LT(*arrived, limit);
    // A new try at least every back-off's cap, answered over a new
    // connection: three round trips to its head, one more for the body.
    EXPECT_LE(*arrived, silence_ends + params.maximum_retry_delay + 4 * row.round_trip + 300ms)
        << ms(*arrived - silence_ends) << " ms after the silence";
  } else if (read) {
    // A try still open as the silence ends is answered at once: on a slow
    // machine, which lets its tries go late, that may come before the limit
    // (the read's own clock starts a moment after this test's).
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), *read), streaming.bytes.substr(500'000, *read));
    ASSERT_TRUE(arrived);
    EXPECT_GE(*arrived, silence_ends);
    EXPECT_LT(*arrived, limit + 150ms);
  } else {
    EXPECT_EQ(read.error().error().text(), "wait timeout exceeded");
    EXPECT_GE(reader_ended, limit);
  }
}

INSTANTIATE_TEST_SUITE_P(ReaderLimit, AudioFileSourceSilence, ::testing::ValuesIn(silence_rows()),
                         [](const ::testing::TestParamInfo<SilenceRow>& row) { return row.param.name; });

// Just after the open the link's round trip rises to 3.6 s: the try on the
// connection the open left ready answers after one round trip, while every
// try beside it needs three to set its new connection up. The ready one is
// kept however many go beside it, and the file reads whole.
TEST(AudioFileSource, ReadsWholeThroughARoundTripThatRisesJustAfterTheOpen) {
  Streaming streaming(131'072, false, CdnProtocol::kHttp1);
  testkit::SlowLink link(streaming.cdn.server().port(), 20ms);
  streaming.session->set_cdn_urls(kFile, {link.through(streaming.url)});
  Result<AudioFileSource> file = streaming.open();
  ASSERT_TRUE(file) << file.error().diagnostic();
  Result<FetchController> controller = file->fetch_controller();
  ASSERT_TRUE(eventually([&] { return controller->range_available(ByteRange{0, 65'536}); }, 10s));
  link.set_round_trip(3600ms);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(read_bytes(*file, 131'072), streaming.bytes);
  ::testing::Test::RecordProperty("read_after_ms", static_cast<int>(since(started).count()));
}

// Whether a request began inside a range that another began before it: the
// rest of a body that was cut or let go.
bool asks_a_rest(const std::vector<testkit::CdnLogEntry>& log) {
  std::vector<ByteRange> asked;
  for (const testkit::CdnLogEntry& entry : log) {
    unsigned long long first = 0, last = 0;
    if (std::sscanf(entry.range.c_str(), "bytes=%llu-%llu", &first, &last) != 2) continue;
    for (const ByteRange& earlier : asked) {
      if (first > earlier.start && first < earlier.end()) return true;
    }
    asked.push_back(ByteRange{first, last - first + 1});
  }
  return false;
}

// Over HTTP/2 one connection carries the playing track's body and the next
// track's open. The open's first try is slow (a cold cache) and a second,
// on a connection of its own, answers first: the first is let go for its
// silence, but its connection still brings the playing body, which goes on
// uncut.
TEST(AudioFileSource, TheNextTracksSilentTryCutsNoBodyOfThePlayingTrack) {
  Streaming streaming(1'000'000, false, CdnProtocol::kHttp2);
  const FileId next = FileId::from_raw(std::string_view("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a"
                                                        "\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14",
                                                        20));
  streaming.session->set_cdn_urls(next, {streaming.cdn.add_file("/next", streaming.bytes)});
  Result<AudioFileSource> playing = streaming.open();
  ASSERT_TRUE(playing) << playing.error().diagnostic();
  // The playing track's later bodies stream at 64 KiB/s.
  streaming.cdn.set_default("/audio", CdnScript{.bytes_per_second = 65'536});
  auto reading = std::async(std::launch::async, [&] { return read_bytes(*playing, 400'000); });
  std::this_thread::sleep_for(500ms);
  streaming.cdn.script("/next", CdnScript{.head_delay = 3s});
  AudioFetchParams params = AudioFetchParams::get();
  params.hedge_delay = 300ms;
  Result<AudioFileSource> opened = run_result(AudioFileSource::open(streaming.session, next, kBytesPerSecond, params));
  ASSERT_TRUE(opened) << opened.error().diagnostic();
  ASSERT_EQ(streaming.cdn.log("/next").size(), 2u);
  EXPECT_TRUE(reading.get() == streaming.bytes.substr(0, 400'000));
  const std::vector<testkit::CdnLogEntry> played = streaming.cdn.log("/audio");
  ::testing::Test::RecordProperty("playing_requests", static_cast<int>(played.size()));
  EXPECT_FALSE(asks_a_rest(played)) << played.size() << " requests";
}

#ifndef NDEBUG
TEST(AudioFileSourceDeathTest, NeverBlocksOnTheSessionsRuntime) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Streaming streaming(1'000'000);
        Result<AudioFileSource> file = streaming.open();
        std::promise<void> done;
        asio::post(streaming.session->executor(), [&] {
          std::uint8_t buffer[10];
          (void)file->read(buffer);
          done.set_value();
        });
        done.get_future().wait();
      },
      "a blocking read on the session's runtime");
}
#endif

}  // namespace
}  // namespace qs
