// Throughput of HttpClient against its anchors on loopback:
//   - a 256 MiB body over HTTP/1.1 (FakeHttpServer) and over h2 (nghttpd),
//     read as a stream through HttpClient, beside the curl program fetching
//     the same URL into /dev/null (the same libcurl, so the gap is our layer);
//   - N concurrent small GETs through request_body on one h2 connection,
//     beside h2load making the same N requests on one connection (h2load's
//     figure includes its process start and TLS handshake);
//   - the per-domain limiter check beside a mutex plus a hash lookup.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unordered_map>

#include "child_process.h"
#include "common/mutex.h"
#include "session/http/http_client.h"
#include "session/http/http_rate_limiter.h"
#include "fake_http_server.h"
#include "testkit/nghttpd_server.h"
#include "testkit/run_awaitable.h"
#include "temporary_folder.h"
#include "test_certificates.h"

namespace qs {
namespace {

using quorvane::testing::FakeHttpServer;
using quorvane::testing::RecordedRequest;
using quorvane::testing::ScriptedResponse;
using quorvane::testing::TemporaryFile;
using quorvane::testing::TemporaryFolder;
using quorvane::testing::TestCertificates;

constexpr std::uint64_t kLargeBody = 256ull << 20;
constexpr int kSmallRequests = 100;

// Servers and files shared by every benchmark of the run, made on first use.
struct Fixture {
  TestCertificates certificates = TestCertificates::generate();
  TemporaryFile ca_file{certificates.ca_pem};
  TemporaryFolder docroot;
  FakeHttpServer http1;
  std::unique_ptr<testkit::NghttpdServer> h2;

  Fixture() {
    // A sparse file reads as zeros and takes no disk space.
    { std::ofstream(docroot.path() / "large"); }
    std::filesystem::resize_file(docroot.path() / "large", kLargeBody);
    std::ofstream(docroot.path() / "small") << std::string(1024, 's');
    h2 = std::make_unique<testkit::NghttpdServer>(certificates, docroot.path());
    http1.set_handler([](const RecordedRequest&) {
      ScriptedResponse response;
      response.pattern_length = kLargeBody;
      return response;
    });
  }
};

// Made on first use; every benchmark's client is gone before main releases it.
std::unique_ptr<Fixture>& fixture_slot() {
  static std::unique_ptr<Fixture> instance;
  return instance;
}

Fixture& fixture() {
  if (!fixture_slot()) fixture_slot() = std::make_unique<Fixture>();
  return *fixture_slot();
}

HttpClientOptions bench_options() {
  HttpClientOptions options;
  options.ca_file = fixture().ca_file.path();
  // The per-domain budget would refuse the thousands of requests of a run:
  // here the limiter's clock moves 30 s at every look, so every cell is free.
  options.monotonic_clock = [] {
    static std::atomic<std::int64_t> looks{0};
    return std::chrono::steady_clock::time_point(std::chrono::seconds(30) * looks.fetch_add(1));
  };
  return options;
}

asio::awaitable<Result<std::uint64_t>> stream_body(HttpClient& client, std::string url) {
  HttpRequest request;
  request.uri = std::move(url);
  PendingResponse pending = QS_CO_TRY(client.request(std::move(request)));
  QS_CO_TRY_ASSIGN(HttpResponse response, co_await pending.response());
  std::uint64_t total = 0;
  for (;;) {
    QS_CO_TRY_ASSIGN(std::string piece, co_await response.body.read());
    if (piece.empty()) co_return total;
    total += piece.size();
  }
}

void large_body_through_client(benchmark::State& state, const std::string& url) {
  HttpClient client(bench_options());
  for (auto _ : state) {
    Result<std::uint64_t> size = testkit::run_awaitable(stream_body(client, url), std::chrono::minutes(2));
    if (!size || *size != kLargeBody) {
      state.SkipWithError(size ? "short body" : size.error().text().c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeBody));
}

void run_program(benchmark::State& state, std::vector<std::string> argv, std::uint64_t bytes) {
  for (auto _ : state) {
    quorvane::testing::ChildOptions options;
    options.argv = argv;
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      options.env[name] = std::nullopt;
    quorvane::testing::ChildResult result = quorvane::testing::run_child(options, {}, std::chrono::minutes(2));
    if (!result.status.exited || result.status.code != 0) {
      state.SkipWithError(("program failed: " + result.err).c_str());
      return;
    }
  }
  if (bytes > 0) state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Http1LargeBody_HttpClient(benchmark::State& state) {
  large_body_through_client(state, fixture().http1.url("/large"));
}
void BM_Http1LargeBody_CurlProgram(benchmark::State& state) {
  run_program(state, {"/usr/bin/curl", "-s", "-o", "/dev/null", fixture().http1.url("/large")}, kLargeBody);
}
void BM_H2LargeBody_HttpClient(benchmark::State& state) {
  if (!fixture().h2->started()) return state.SkipWithError(fixture().h2->error().c_str());
  large_body_through_client(state, fixture().h2->url("/large"));
}
void BM_H2LargeBody_CurlProgram(benchmark::State& state) {
  if (!fixture().h2->started()) return state.SkipWithError(fixture().h2->error().c_str());
  run_program(state,
              {"/usr/bin/curl", "-s", "--http2", "--cacert", fixture().ca_file.path(), "-o", "/dev/null",
               fixture().h2->url("/large")},
              kLargeBody);
}

void BM_H2SmallGets_RequestBody(benchmark::State& state) {
  if (!fixture().h2->started()) return state.SkipWithError(fixture().h2->error().c_str());
  HttpClient client(bench_options());
  const std::string url = fixture().h2->url("/small");
  for (auto _ : state) {
    asio::io_context io;
    int failures = 0;
    for (int i = 0; i < kSmallRequests; ++i) {
      HttpRequest request;
      request.uri = url;
      asio::co_spawn(io, client.request_body(std::move(request)),
                     [&failures](std::exception_ptr error, Result<std::string> body) {
                       if (error || !body) ++failures;
                     });
    }
    io.run();
    if (failures > 0) return state.SkipWithError("a request failed");
  }
  state.SetItemsProcessed(state.iterations() * kSmallRequests);
}

void BM_H2SmallGets_H2load(benchmark::State& state) {
  if (!fixture().h2->started()) return state.SkipWithError(fixture().h2->error().c_str());
  const std::string count = std::to_string(kSmallRequests);
  run_program(state, {"/usr/bin/h2load", "-n", count, "-c", "1", "-m", count, fixture().h2->url("/small")}, 0);
  state.SetItemsProcessed(state.iterations() * kSmallRequests);
}

DomainRateLimiter& shared_limiter() {
  static DomainRateLimiter* limiter = new DomainRateLimiter();
  return *limiter;
}

void BM_LimiterCheck(benchmark::State& state) {
  DomainRateLimiter& limiter = shared_limiter();
  for (auto _ : state) benchmark::DoNotOptimize(limiter.check("example.com"));
}

// The anchor: one uncontended mutex and one hash lookup of the same key, as
// the limiter's lock and map.
void BM_MutexPlusHashLookup(benchmark::State& state) {
  static quorvane::Mutex mutex;
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
  };
  static std::unordered_map<std::string, std::int64_t, KeyHash, std::equal_to<>> map QUORVANE_GUARDED_BY(mutex) = {
      {"example.com", 0}};
  const std::string_view key = "example.com";
  for (auto _ : state) {
    quorvane::MutexLock lock(mutex);
    auto found = map.find(key);
    benchmark::DoNotOptimize(found->second += 1);
  }
}

BENCHMARK(BM_Http1LargeBody_HttpClient)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Http1LargeBody_CurlProgram)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_H2LargeBody_HttpClient)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_H2LargeBody_CurlProgram)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_H2SmallGets_RequestBody)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_H2SmallGets_H2load)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LimiterCheck)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_MutexPlusHashLookup)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace qs

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The h2 server is a process of its own and the bodies a folder on disk:
  // neither may outlive the run.
  qs::fixture_slot().reset();
  return 0;
}
