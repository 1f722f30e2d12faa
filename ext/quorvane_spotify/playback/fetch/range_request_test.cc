#include "playback/fetch/range_request.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <thread>

#include <fmt/ranges.h>

#include "base/asio_coroutine_warnings.h"
#include "fake_http_server.h"
#include "temporary_folder.h"
#include "testkit/eventually.h"
#include "testkit/fake_cdn.h"
#include "testkit/log_capture.h"
#include "testkit/run_awaitable.h"
#include "testkit/slow_link.h"
#include "testkit/test_authority.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::pattern_bytes;
using testkit::CdnProtocol;
using testkit::CdnScript;
using testkit::FakeCdn;
using testkit::LogCapture;

constexpr std::uint64_t kFileSize = 200'000;
constexpr std::string_view kRequestTarget = "brackmoor_audio::fetch::receive";

// Over TLS on `protocol`, through a link with a round trip of its own.
struct Carrier {
  CdnProtocol protocol;
  std::chrono::milliseconds round_trip;
};

FakeCdn carried_content_server(std::optional<Carrier> carrier) {
  if (carrier) return FakeCdn(carrier->protocol, testkit::test_authority());
  return FakeCdn();
}

std::uint16_t port_of(FakeCdn& cdn, const Carrier& carrier) {
  return carrier.protocol == CdnProtocol::kHttp2 ? cdn.http2_server().port() : cdn.server().port();
}

HttpClientOptions trusting(const std::optional<quorvane::testing::TemporaryFile>& ca_file) {
  HttpClientOptions options;
  if (ca_file) options.ca_file = ca_file->path();
  return options;
}

// One file on the content server, its shared state and event channel, and a
// client on the test's own io_context; plain HTTP/1.1, or with a carrier
// over TLS through a link, the client trusting the test authority.
struct Receiving {
  explicit Receiving(const AudioFetchParams& params = AudioFetchParams::get(),
                     std::optional<Carrier> carrier = std::nullopt, std::uint64_t bytes_per_second = 40'000)
      : cdn(carried_content_server(carrier)),
        link(carrier ? std::make_optional<testkit::SlowLink>(port_of(cdn, *carrier), carrier->round_trip)
                     : std::nullopt),
        url(through_link(cdn.add_file("/audio", pattern_bytes(0, kFileSize)))),
        ca_file(carrier ? std::make_optional<quorvane::testing::TemporaryFile>(testkit::test_authority().ca_pem)
                        : std::nullopt),
        client(trusting(ca_file)),
        shared(std::make_shared<StreamedFileShared>(url, kFileSize, bytes_per_second, params,
                                                    asio::any_io_executor())) {
    auto [sender, receiver] = UnboundedChannel<DownloadEvent>::create();
    events.emplace(std::move(sender));
    event_receiver.emplace(std::move(receiver));
  }

  std::string through_link(std::string address) const { return link ? link->through(address) : address; }

  // Issues the requests, marks them requested and under way and receives
  // them all at once; with `asked_anew`, a request may be asked again beside
  // a silent try. Read-ahead requests queue for the read-ahead slot.
  std::vector<Result<void>> receive(const std::vector<ByteRange>& ranges, bool asked_anew = false,
                                    bool read_ahead = false) {
    asio::io_context io;
    std::vector<Result<void>> outcomes;
    for (const ByteRange& range : ranges) {
      RangeRequest request;
      Result<PendingResponse> pending = request_range(client, url, range.start, range.length);
      EXPECT_TRUE(pending);
      request.pending.emplace(std::move(*pending));
      request.offset = range.start;
      request.length = range.length;
      request.asked_by = read_ahead ? StreamedFileShared::AskedBy::kReadAhead : StreamedFileShared::AskedBy::kLoad;
      if (asked_anew) {
        request.prepare_again = [this](const std::string& address, std::uint64_t offset, std::uint64_t length,
                                       bool fresh_connection) {
          return request_range(client, address, offset, length, fresh_connection);
        };
      }
      {
        quorvane::MutexLock lock(shared->status_mutex);
        shared->download_status.requested.add_range(range);
        shared->begin_request(range, request.asked_by, request.stop);
      }
      asio::co_spawn(io, receive_range(shared, *events, std::move(request)),
                     [&outcomes](std::exception_ptr, Result<void> outcome) { outcomes.push_back(std::move(outcome)); });
    }
    io.run_for(20s);
    EXPECT_EQ(outcomes.size(), ranges.size());
    return outcomes;
  }

  std::vector<DownloadEvent> drain() {
    std::vector<DownloadEvent> drained;
    while (std::optional<DownloadEvent> event = event_receiver->try_receive()) drained.push_back(std::move(*event));
    return drained;
  }

  std::string requested() {
    quorvane::MutexLock lock(shared->status_mutex);
    return to_string(shared->download_status.requested);
  }

  FakeCdn cdn;
  std::optional<testkit::SlowLink> link;
  std::string url;
  std::optional<quorvane::testing::TemporaryFile> ca_file;
  HttpClient client;
  std::shared_ptr<StreamedFileShared> shared;
  std::optional<DownloadEventSender> events;
  std::optional<UnboundedChannel<DownloadEvent>::Receiver> event_receiver;
};

// The events as one line: "first-byte data(1000,+65536) throughput", the
// pieces of a body that follow each other joined.
std::string events_text(const std::vector<DownloadEvent>& events) {
  std::vector<std::string> words;
  std::optional<ByteRange> data_run;  // the pieces joined so far
  const auto end_data_run = [&] {
    if (data_run) words.push_back(fmt::format("data({},+{})", data_run->start, data_run->length));
    data_run.reset();
  };
  for (const DownloadEvent& event : events) {
    // A request that ends is the prefetch's news, after the rest.
    if (std::holds_alternative<DownloadEvent::RequestEnded>(event.value)) continue;
    if (const auto* data = std::get_if<DownloadEvent::Data>(&event.value)) {
      EXPECT_EQ(data->bytes, pattern_bytes(data->offset, data->bytes.size()));
      if (data_run && data_run->end() == data->offset) {
        data_run->length += data->bytes.size();
      } else {
        end_data_run();
        data_run = ByteRange{data->offset, data->bytes.size()};
      }
      continue;
    }
    end_data_run();
    if (std::holds_alternative<DownloadEvent::FirstByteTime>(event.value)) words.push_back("first-byte");
    if (std::holds_alternative<DownloadEvent::Throughput>(event.value)) words.push_back("throughput");
  }
  end_data_run();
  return fmt::format("{}", fmt::join(words, " "));
}

struct ReceiveCase {
  const char* name;
  CdnScript script;
  const char* events;
  const char* error;  // the logged debug form, "" for success
  const char* requested;
};

// Every case receives bytes 1000 to 66535.
const ReceiveCase kReceiveCases[] = {
    {"a whole body", {.head_delay = 20ms}, "first-byte data(1000,+65536) throughput", "", "{[1000, 66536)}"},
    // Shorter than the least request: no throughput sample.
    {"a short body", {.head_delay = 20ms, .body_length = 30000}, "first-byte data(1000,+30000)",
     "Error { kind: DataLoss, error: \"did not expect body to contain 30000 bytes\" }", "{[1000, 31000)}"},
    {"a longer body", {.head_delay = 20ms, .extra_bytes = 100}, "first-byte data(1000,+65536) throughput",
     "Error { kind: DataLoss, error: \"did not expect body to contain 65636 bytes\" }", "{[1000, 66536)}"},
    // Broken after 48 KiB: those bytes are handed on, the last 16 KiB given up.
    {"a cut body", {.head_delay = 20ms, .cut_after = 49152}, "first-byte data(1000,+49152)", "",
     "{[1000, 50152)}"},
    {"another range", {.content_range = "bytes 0-65535/200000", .head_delay = 20ms}, "first-byte",
     "Error { kind: FailedPrecondition, error: \"answer holds bytes 0-65535 of 200000, not bytes from 1000\" }",
     "{}"},
    {"not found", {.status = 404, .head_delay = 20ms}, "first-byte",
     "Error { kind: FailedPrecondition, error: StatusCode(404) }", "{}"},
    {"rate limited without a wait", {.status = 429, .head_delay = 20ms}, "first-byte",
     "Error { kind: FailedPrecondition, error: StatusCode(429) }", "{}"},
};

TEST(ReceiveRange, ReportsWhatArrivedAndGivesUpTheRest) {
  for (const ReceiveCase& c : kReceiveCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Receiving receiving;
    receiving.cdn.script("/audio", c.script);
    std::vector<Result<void>> outcomes = receiving.receive({{1000, 65536}});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(events_text(receiving.drain()), c.events);
    EXPECT_EQ(receiving.requested(), c.requested);
    const std::vector<std::string> messages = log.messages(kRequestTarget);
    if (std::string_view(c.error).empty() && std::string_view(c.name) != "a cut body") {
      EXPECT_TRUE(outcomes[0]) << outcomes[0].error().diagnostic();
      EXPECT_TRUE(messages.empty());
    } else {
      ASSERT_FALSE(outcomes[0]);
      ASSERT_EQ(messages.size(), 1u);
      const std::string expected =
          std::string("Streamer error requesting range 1000 +65536: ") +
          (std::string_view(c.error).empty() ? outcomes[0].error().diagnostic() : std::string(c.error));
      EXPECT_EQ(messages[0], expected);
    }
    const std::vector<testkit::CdnLogEntry> served = receiving.cdn.log("/audio");
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].range, "bytes=1000-66535");
  }
}

TEST(ReceiveRange, WaitsOutARateLimitHoldingTheSlot) {
  LogCapture log;
  Receiving receiving;
  receiving.cdn.set_default("/audio", CdnScript{.head_delay = 20ms});
  receiving.cdn.script("/audio", CdnScript{.status = 429, .retry_after = "1", .head_delay = 20ms});
  std::vector<Result<void>> outcomes = receiving.receive({{0, 65536}, {65536, 65536}}, false, true);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(events_text(receiving.drain()), "first-byte first-byte data(65536,+65536) throughput");
  EXPECT_EQ(receiving.requested(), "{[65536, 131072)}");
  const std::vector<testkit::CdnLogEntry> served = receiving.cdn.log("/audio");
  ASSERT_EQ(served.size(), 2u);
  EXPECT_EQ(served[0].status, 429);
  EXPECT_GE(served[1].at - served[0].at, 1s);
  const std::vector<std::string> messages = log.messages(kRequestTarget);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Rate limiting, retrying in 1 seconds...");
  EXPECT_EQ(messages[1],
            "Streamer error requesting range 0 +65536: Error { kind: FailedPrecondition, error: StatusCode(429) }");
}

// Read-ahead requests of a file go to the server one after the other, in
// the slot's turn; requests a reader waits on go at once, beside each other
// (over HTTP/2, which carries them side by side).
TEST(ReceiveRange, SendsOneReadAheadOfAFileAtATime) {
  for (const bool read_ahead : {true, false}) {
    SCOPED_TRACE(read_ahead ? "read-ahead" : "for a reader");
    Receiving receiving(AudioFetchParams::get(), Carrier{CdnProtocol::kHttp2, 0ms});
    // Each body takes 0.4 s.
    receiving.cdn.set_default("/audio", CdnScript{.bytes_per_second = 100'000, .piece = 4096});
    std::vector<Result<void>> outcomes = receiving.receive({{0, 40000}, {40000, 40000}}, false, read_ahead);
    for (const Result<void>& outcome : outcomes) EXPECT_TRUE(outcome);
    EXPECT_EQ(receiving.cdn.log("/audio").size(), 2u);
    if (read_ahead) {
      EXPECT_EQ(receiving.cdn.peak_in_flight("/audio"), 1u);
    } else {
      EXPECT_GE(receiving.cdn.peak_in_flight("/audio"), 2u);
    }
  }
}

// Short limits of silence: 300 ms without a head, or three times the time to
// first byte when longer; 500 ms without a body byte.
AudioFetchParams silence_limits_of_a_receive() {
  AudioFetchParams params = AudioFetchParams::get();
  params.head_silence = 300ms;
  params.body_silence = 500ms;
  return params;
}

struct SilenceCase {
  const char* name;
  std::optional<testkit::CdnOutage> outage;
  std::optional<CdnScript> script;
  std::uint64_t ping_ms;  // the file's time to first byte; 0: none measured (0.5 s)
  const char* events;
  const char* error;  // the logged debug form, "" for success
  const char* requested;
};

// Every case receives bytes 1000 to 66535.
const SilenceCase kSilenceCases[] = {
    // Past max(300 ms, 3 x 0.5 s): dropped, the whole range given up.
    {"no head", testkit::CdnOutage{.length = 1h, .silent = true}, std::nullopt, 0, "",
     "Error { kind: DeadlineExceeded, error: WaitTimeout }", "{}"},
    // The first half is kept, the rest given up.
    {"a body that stops halfway", testkit::CdnOutage{.length = 1h, .stall_bodies_halfway = true},
     CdnScript{.head_delay = 20ms}, 0,
     "first-byte data(1000,+32768)", "Error { kind: DeadlineExceeded, error: WaitTimeout }",
     "{[1000, 33768)}"},
    // A 16 KiB piece every 200 ms: never 500 ms without a byte.
    {"a trickle", std::nullopt, CdnScript{.head_delay = 20ms, .bytes_per_second = 16 * 1024 * 5}, 0,
     "first-byte data(1000,+65536) throughput", "", "{[1000, 66536)}"},
    // A link measured at 300 ms answers within three times that.
    {"a head 600 ms late on a link measured at 300 ms", std::nullopt, CdnScript{.head_delay = 600ms}, 300,
     "first-byte data(1000,+65536) throughput", "", "{[1000, 66536)}"},
};

// A request that falls silent is dropped at its limit, long before the HTTP
// client's own floor (10 s below 1 B/s) would end it: what came is kept, the
// rest given up, the slot and the connection freed.
TEST(ReceiveRange, DropsARequestThatFallsSilent) {
  for (const SilenceCase& c : kSilenceCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Receiving receiving(silence_limits_of_a_receive());
    if (c.outage) receiving.cdn.outage("/audio", *c.outage);
    if (c.script) receiving.cdn.script("/audio", *c.script);
    receiving.shared->set_ping_time_ms(c.ping_ms);
    const auto started = std::chrono::steady_clock::now();
    std::vector<Result<void>> outcomes = receiving.receive({{1000, 65536}});
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ::testing::Test::RecordProperty(std::string(c.name) + "_ms", static_cast<int>(took.count()));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(events_text(receiving.drain()), c.events);
    EXPECT_EQ(receiving.requested(), c.requested);
    const std::vector<std::string> messages = log.messages(kRequestTarget);
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(outcomes[0]) << outcomes[0].error().diagnostic();
      EXPECT_TRUE(messages.empty());
    } else {
      ASSERT_FALSE(outcomes[0]);
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], std::string("Streamer error requesting range 1000 +65536: ") + c.error);
      // Its limit and the back-off's first wait, not the client's 10 s.
      EXPECT_LT(took, 5s);
    }
    EXPECT_EQ(receiving.shared->download_slots.available(), 1u);
    EXPECT_TRUE(testkit::eventually([&] { return receiving.cdn.server().in_flight("/audio") == 0; }));
  }
}

// A file whose new connections took long to set up, its heads short: a
// request that goes out at once and gets no head is silent at its head's
// limit (300 ms), not at its set-up's (3 s).
TEST(ReceiveRange, TakesARequestThatWentOutForSilentAtItsHeadsLimit) {
  Receiving receiving(silence_limits_of_a_receive());
  {
    quorvane::MutexLock lock(receiving.shared->status_mutex);
    receiving.shared->link_times.setup_took(1s);
    receiving.shared->link_times.head_took(100ms);
  }
  receiving.cdn.outage("/audio", testkit::CdnOutage{.length = 1h, .silent = true});
  const auto started = std::chrono::steady_clock::now();
  std::vector<Result<void>> outcomes = receiving.receive({{1000, 65536}});
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  ::testing::Test::RecordProperty("took_ms", static_cast<int>(took.count()));
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_FALSE(outcomes[0]);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
}

// Short limits of silence that a loopback answer meets at once: 200 ms
// without a head, the file's time to first byte measured at 10 ms.
AudioFetchParams short_head_silence() {
  AudioFetchParams params = AudioFetchParams::get();
  params.head_silence = 200ms;
  return params;
}

struct LateHeadCase {
  const char* name;
  std::chrono::milliseconds late;  // every head's
};

const LateHeadCase kLateHeadCases[] = {
    {"two and a half limits late", 500ms},
    {"five limits late", 1000ms},
};

// A link that slows down after a fast time to first byte: a try past its
// limit is no failure yet, and the first head wins, its own or that of a try
// sent beside it; that head is a sample, so the next range's limit has
// learnt it and its head, as late, needs no second try.
TEST(ReceiveRange, TakesAHeadThatComesLaterThanItsLimitAndLearnsFromIt) {
  for (const LateHeadCase& c : kLateHeadCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Receiving receiving(short_head_silence());
    receiving.shared->set_ping_time_ms(10);
    receiving.cdn.delay_answers("/audio", c.late);
    const auto started = std::chrono::steady_clock::now();
    std::vector<Result<void>> outcomes = receiving.receive({{1000, 65536}}, true);
    ::testing::Test::RecordProperty(std::string(c.name) + "_ms",
                                    static_cast<int>((std::chrono::steady_clock::now() - started) / 1ms));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0]) << outcomes[0].error().diagnostic();
    const std::size_t asked_first = receiving.cdn.log("/audio").size();
    // A few tries for one late head, the first asked at once.
    EXPECT_LE(asked_first, 3u);

    outcomes = receiving.receive({{66536, 65536}}, true);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0]) << outcomes[0].error().diagnostic();
    EXPECT_EQ(receiving.cdn.log("/audio").size(), asked_first + 1);
    const std::string events = events_text(receiving.drain());
    EXPECT_NE(events.find("data(1000,+65536)"), std::string::npos) << events;
    EXPECT_NE(events.find("data(66536,+65536)"), std::string::npos) << events;
    EXPECT_TRUE(log.messages(kRequestTarget).empty());
  }
}

struct DeadPathCase {
  const char* name;
  CdnProtocol protocol;
};

const DeadPathCase kDeadPathCases[] = {
    {"HTTP/2", CdnProtocol::kHttp2},
    {"HTTP/1.1", CdnProtocol::kHttp1},
};

// The path of the pooled connection dies without a word; new connections
// pass. One try falls silent on it: the one beside it, on a new connection,
// serves, and the dead connection leaves the pool, so no later range meets
// it, over HTTP/2 too, where the silent stream alone would end. The head's
// silence is the default second, which a loaded machine's loopback answer
// keeps within: each silence here is the dead path's.
TEST(ReceiveRange, LeavesADeadPathAfterOneSilence) {
  for (const DeadPathCase& c : kDeadPathCases) {
    SCOPED_TRACE(c.name);
    Receiving receiving(AudioFetchParams::get(), Carrier{c.protocol, 0ms});
    receiving.shared->set_ping_time_ms(10);
    ASSERT_TRUE(receiving.receive({{0, 65536}}, true)[0]);
    const std::size_t connections = receiving.link->connections();
    receiving.link->kill_paths();
    for (const std::uint64_t start : {65536, 100'000, 140'000}) {
      std::vector<Result<void>> outcomes = receiving.receive({{start, 30'000}}, true);
      ASSERT_EQ(outcomes.size(), 1u);
      EXPECT_TRUE(outcomes[0]) << start << ": " << outcomes[0].error().diagnostic();
    }
    const std::size_t new_connections = receiving.link->connections() - connections;
    ::testing::Test::RecordProperty(std::string(c.name) + "_new_connections", static_cast<int>(new_connections));
    EXPECT_EQ(new_connections, 1u);
    EXPECT_EQ(receiving.cdn.log("/audio").size(), 4u);
  }
}

// Over a link whose round trip is 150 ms, through TLS: a new connection
// takes two round trips (TCP, TLS) before its request goes out, where the
// ranges asked over the connection it had took one to their head. A body
// cut part-way sends the next range over a new connection: its set-up has an
// allowance of its own, and the range comes at the first try.
TEST(ReceiveRange, AllowsANewConnectionItsSetUp) {
  constexpr auto kRoundTrip = 150ms;
  AudioFetchParams params = AudioFetchParams::get();
  params.head_silence = 100ms;
  Receiving receiving(params, Carrier{CdnProtocol::kHttp1, kRoundTrip});
  // The first range on a new connection, with room for its set-up.
  receiving.shared->set_ping_time_ms(1000);
  ASSERT_TRUE(receiving.receive({{0, 10'000}}, true)[0]);
  // The time to first byte the ranges over the connection it had measure.
  receiving.shared->set_ping_time_ms(kRoundTrip / 1ms);
  for (const std::uint64_t start : {10'000, 20'000}) ASSERT_TRUE(receiving.receive({{start, 10'000}}, true)[0]);
  receiving.cdn.script("/audio", CdnScript{.cut_after = 5000});
  EXPECT_FALSE(receiving.receive({{30'000, 10'000}}, true)[0]);
  const std::size_t asked = receiving.cdn.log("/audio").size();
  const std::size_t connections = receiving.link->connections();

  std::vector<Result<void>> outcomes = receiving.receive({{35'000, 10'000}}, true);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0]) << outcomes[0].error().diagnostic();
  EXPECT_EQ(receiving.link->connections(), connections + 1);
  EXPECT_EQ(receiving.cdn.log("/audio").size(), asked + 1);
}

// The reader reads on from the start of the file, in stream mode, and two
// ranges wait for the slot: the first's body breaks halfway. Its rest keeps
// the place: asked next, before the range behind it, over HTTP/2 through a
// 600 ms round trip.
TEST(ReceiveRange, AsksTheRestOfARangeTheReaderReadsNextBeforeTheRangesBehindIt) {
  Receiving receiving(AudioFetchParams::get(), Carrier{CdnProtocol::kHttp2, 600ms});
  // Room for a new connection's set-up over this link.
  receiving.shared->set_ping_time_ms(1000);
  receiving.shared->set_download_streaming(true);
  receiving.cdn.script("/audio", CdnScript{.cut_after = 32'768});
  std::vector<Result<void>> outcomes = receiving.receive({{0, 65'536}, {65'536, 65'536}}, true, true);
  ASSERT_EQ(outcomes.size(), 2u);
  std::vector<std::string> ranges;
  for (const testkit::CdnLogEntry& entry : receiving.cdn.log("/audio")) ranges.push_back(entry.range);
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-65535", "bytes=32768-65535", "bytes=65536-131071"}));
  EXPECT_EQ(receiving.requested(), "{[0, 131072)}");
  const std::string events = events_text(receiving.drain());
  EXPECT_NE(events.find("data(32768,+32768)"), std::string::npos) << events;
}

// A server falls silent while a reader plays the file, its audio running
// out in 1.5 s: beside the tries its back-off paces (at once, then once the
// first is silent at its 1 s limit), one goes out by the last-try point
// before the audio runs out (the lead before it), not the back-off's cap
// (2 s) after the last. On a loaded machine the back-off's try may come late
// enough to be that try itself.
TEST(ReceiveRange, TriesBeforeAPlayingReaderRunsOutOfAudio) {
  Receiving receiving;
  receiving.shared->set_ping_time_ms(10);
  receiving.shared->set_download_streaming(true);
  receiving.cdn.outage("/audio", testkit::CdnOutage{.length = 1h, .silent = true});
  const auto started = std::chrono::steady_clock::now();
  {
    // 40,000 bytes a second: the last read's 20,000 and 40,000 after it.
    quorvane::MutexLock lock(receiving.shared->status_mutex);
    receiving.shared->download_status.downloaded.add_range(ByteRange{0, 40'000});
    receiving.shared->note_read(started, 20'000);
  }
  constexpr auto kWatched = 2500ms;
  std::thread stopper([&] {
    std::this_thread::sleep_until(started + kWatched);
    receiving.shared->stop_download();
  });
  std::vector<Result<void>> outcomes = receiving.receive({{40'000, 65'536}}, true, true);
  stopper.join();
  const std::vector<testkit::CdnLogEntry> asked = receiving.cdn.log("/audio");
  std::vector<int> at_ms;
  for (const testkit::CdnLogEntry& entry : asked) {
    at_ms.push_back(static_cast<int>((entry.at - started) / 1ms));
  }
  ::testing::Test::RecordProperty("tries_ms", ::testing::PrintToString(at_ms));
  std::chrono::nanoseconds lead{0};
  {
    quorvane::MutexLock lock(receiving.shared->status_mutex);
    lead = receiving.shared->last_try_lead();
  }
  const auto last_try_point = started + 1500ms - lead;
  EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [&](const auto& entry) {
    return entry.at >= last_try_point && entry.at < started + kWatched;
  })) << ::testing::PrintToString(at_ms);
}

// A body that brings a byte every 100 ms is never 500 ms without one, yet
// far below the floor of 1 KiB a body silence: it is dropped as a silent
// one, and its bytes, kept, are no news for a waiting reader's limit.
TEST(ReceiveRange, DropsABodyThatTricklesBelowTheFloor) {
  LogCapture log;
  Receiving receiving(silence_limits_of_a_receive());
  const auto now = std::chrono::steady_clock::now();
  receiving.cdn.trickle("/audio", {.from = now, .until = now + 1h, .piece = 1, .every = 100ms});
  {
    quorvane::MutexLock lock(receiving.shared->status_mutex);
    receiving.shared->begin_watch([] {});
  }
  std::vector<Result<void>> outcomes = receiving.receive({{1000, 65536}});
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_FALSE(outcomes[0]);
  EXPECT_EQ(outcomes[0].error().diagnostic(), "Error { kind: DeadlineExceeded, error: WaitTimeout }");
  std::uint64_t handed_on = 0;
  for (const DownloadEvent& event : receiving.drain()) {
    if (const auto* data = std::get_if<DownloadEvent::Data>(&event.value)) {
      handed_on += data->bytes.size();
      EXPECT_TRUE(data->trickled);
    }
  }
  EXPECT_GT(handed_on, 0u);
  EXPECT_LT(handed_on, 1024u);
  quorvane::MutexLock lock(receiving.shared->status_mutex);
  receiving.shared->end_watch();
}

// A body that comes slowly, to a file of a 96 kbit/s track (12,000 bytes a
// second) unless a row says otherwise, with the library's own limits (a body
// silence of 3 s).
struct CrawlCase {
  const char* name;
  std::size_t piece;
  std::chrono::milliseconds every;
  std::uint64_t length;  // of the range asked
  bool reader_waits;
  bool let_go;
  std::uint64_t nominal_rate = 12'000;  // its format's
  // How long the file plays, when known: its own rate is its size over that.
  std::optional<std::chrono::milliseconds> duration{};
};

const CrawlCase kCrawlCases[] = {
    // Below an eighth of the file's rate (4,500 bytes a body silence) while a
    // reader waits: it cannot feed the reader, so it is let go as a silent one.
    {"FourHundredBytesASecond", 100, 250ms, 65'536, true, true},
    {"OnePointOneKilobytesASecond", 275, 250ms, 65'536, true, true},
    // With no reader waiting the body floor alone holds: the download is ahead.
    {"OnePointOneKilobytesASecondWithNoReaderWaiting", 275, 250ms, 4096, false, false},
    // Slow, yet each body silence brings the reader an eighth of the rate.
    {"EightKilobytesASecond", 2048, 250ms, 16'384, true, false},
    {"SixKilobyteBurstsEveryTwoPointNineSeconds", 6144, 2900ms, 24'576, true, false},
    {"FourKilobytesEverySixTenthsOfASecond", 4096, 600ms, 32'768, true, false},
    // A "320 kbit/s" file (40,000 bytes a second) that averages 60 % of that,
    // 24,000 (its 200,000 bytes play 8,333 ms): a link at a sixth of its own
    // rate for 8 s brings 12,000 bytes a body silence, above an eighth of its
    // own rate (9,000), though below an eighth of the nominal (15,000).
    {"ASixthOfARealRateOfSixtyPercentOfTheNominal", 1000, 250ms, 32'000, true, false, 40'000, 8333ms},
    {"FourHundredBytesASecondOfThatFile", 100, 250ms, 65'536, true, true, 40'000, 8333ms},
};

class ReceiveRangeCrawl : public ::testing::TestWithParam<CrawlCase> {};

// While a reader waits, a body that brings less than an eighth of the file's
// byte rate over a body silence is as slow as silent: let go, its bytes kept
// and handed on as they came, but no news for the reader's limit, so its URL
// is left and a reader with no other ends its wait.
TEST_P(ReceiveRangeCrawl, LetsABodyGoThatCannotFeedAWaitingReader) {
  const CrawlCase& c = GetParam();
  Receiving receiving(AudioFetchParams::get(), std::nullopt, c.nominal_rate);
  if (c.duration) receiving.shared->set_duration(*c.duration);
  const auto now = std::chrono::steady_clock::now();
  receiving.cdn.trickle("/audio", {.from = now, .until = now + 1h, .piece = c.piece, .every = c.every});
  if (c.reader_waits) {
    quorvane::MutexLock lock(receiving.shared->status_mutex);
    receiving.shared->begin_watch([] {});
  }
  std::vector<Result<void>> outcomes = receiving.receive({{0, c.length}});
  ASSERT_EQ(outcomes.size(), 1u);
  // Pieces are news once their stretch of a body silence reached its floor.
  std::uint64_t handed_on = 0;
  bool news = false;
  for (const DownloadEvent& event : receiving.drain()) {
    if (const auto* data = std::get_if<DownloadEvent::Data>(&event.value)) {
      handed_on += data->bytes.size();
      news = news || !data->trickled;
    }
  }
  ::testing::Test::RecordProperty("handed_on", static_cast<int>(handed_on));
  if (c.let_go) {
    ASSERT_FALSE(outcomes[0]);
    EXPECT_EQ(outcomes[0].error().diagnostic(), "Error { kind: DeadlineExceeded, error: WaitTimeout }");
    EXPECT_FALSE(news);
    EXPECT_GT(handed_on, 0u);
    EXPECT_LT(handed_on, c.length);
  } else {
    EXPECT_TRUE(outcomes[0]) << outcomes[0].error().diagnostic();
    EXPECT_TRUE(news);
    EXPECT_EQ(handed_on, c.length);
  }
  if (c.reader_waits) {
    quorvane::MutexLock lock(receiving.shared->status_mutex);
    receiving.shared->end_watch();
  }
}

INSTANTIATE_TEST_SUITE_P(Bodies, ReceiveRangeCrawl, ::testing::ValuesIn(kCrawlCases),
                         [](const ::testing::TestParamInfo<CrawlCase>& row) { return std::string(row.param.name); });

struct FirstResponseCase {
  const char* name;
  std::optional<std::chrono::nanoseconds> timed;  // by the open, from its send to its head
  const char* events;
};

const FirstResponseCase kFirstResponseCases[] = {
    {"untimed", std::nullopt, "data(0,+65536)"},
    {"timed by the open", 120ms, "first-byte data(0,+65536)"},
    {"timed by the open within a millisecond", 400us, "data(0,+65536)"},
};

// A file's first response went out before its task began: only the open's
// own timing of it is a time-to-first-byte sample, and its body is not timed.
TEST(ReceiveRange, TimesAFirstResponseOnlyByTheOpensMeasure) {
  for (const FirstResponseCase& c : kFirstResponseCases) {
    SCOPED_TRACE(c.name);
    Receiving receiving;
    receiving.cdn.script("/audio", CdnScript{.head_delay = 20ms});
    auto first = [&]() -> asio::awaitable<Result<void>> {
      Result<PendingResponse> pending = request_range(receiving.client, receiving.url, 0, 65536);
      if (!pending) co_return fail(std::move(pending).error());
      Result<HttpResponse> response = co_await pending->response();
      if (!response) co_return fail(std::move(response).error());
      RangeRequest request;
      request.first_response.emplace(std::move(*response));
      request.first_byte_time = c.timed;
      request.length = 65536;
      co_return co_await receive_range(receiving.shared, *receiving.events, std::move(request));
    };
    Result<void> outcome = testkit::run_awaitable(first());
    EXPECT_TRUE(outcome);
    const std::vector<DownloadEvent> events = receiving.drain();
    EXPECT_EQ(events_text(events), c.events);
    if (const auto* sample = std::get_if<DownloadEvent::FirstByteTime>(&events.front().value)) {
      EXPECT_EQ(sample->elapsed, *c.timed);
    }
  }
}

TEST(ReceiveRange, SendsNothingBeforeItIsAwaited) {
  Receiving receiving;
  Result<PendingResponse> pending = request_range(receiving.client, receiving.url, 1000, 65536);
  ASSERT_TRUE(pending);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(receiving.cdn.log().empty());
}

TEST(ReceiveRange, EndsQuietlyOnceTheTaskIsGone) {
  LogCapture log;
  Receiving receiving;
  receiving.event_receiver.reset();
  std::vector<Result<void>> outcomes = receiving.receive({{1000, 65536}});
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_FALSE(outcomes[0]);
  EXPECT_EQ(outcomes[0].error().text(), channel_closed_error().text());
  EXPECT_TRUE(log.messages(kRequestTarget).empty());
  EXPECT_EQ(receiving.shared->download_slots.available(), 1u);
}

}  // namespace
}  // namespace qs
