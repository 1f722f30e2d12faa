// Cost of the service API client on loopback:
//   - 2,000 GETs through spclient_request with kept tokens and host, one at a
//     time and 8 in flight, beside a bare libcurl multi loop sending the same
//     requests (URL, query, headers) to the same FakeService, with the same
//     connection reuse (one connection per request in flight);
//   - the decoding of a 10,000-track context answer (parse_context, what
//     get_context does with the body) beside nlohmann::json::parse of the
//     same text.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "session/spclient/context_json.h"
#include "session/spclient/spclient_request.h"
#include "testkit/fake_spclient.h"
#include "testkit/fake_tokens.h"
#include "testkit/session_runtime.h"

namespace qs {
namespace {

constexpr int kRequests = 2000;
constexpr std::string_view kPath = "/bench/answer";

// A session whose service API is a FakeService; tokens and host are taken
// once, before any measurement.
struct Fixture {
  testkit::FakeService service;
  testkit::TestRuntime runtime;
  std::optional<Session> session;

  Fixture() {
    SessionOptions options;
    options.endpoints = service.endpoints();
    options.http = service.http_options();
    // The per-domain budget would refuse the thousands of requests of a run:
    // the limiter's clock moves 30 s at every look, so every cell is free.
    options.http.monotonic_clock = [] {
      static std::atomic<std::int64_t> looks{0};
      return std::chrono::steady_clock::time_point(std::chrono::seconds(30) * looks.fetch_add(1));
    };
    session.emplace(Session::create(SessionConfig::default_config(), nullptr, runtime.runtime(), std::move(options)));
    testkit::prepare_spclient_session(service, *session);
    testkit::spclient_route(service, "GET", std::string(kPath), testkit::answer_bytes(std::string(512, 'a')));
    (void)runtime.run(spclient_request(*session, "GET", std::string(kPath), {}, {}));
  }
};

Fixture& fixture() {
  static Fixture* instance = new Fixture();  // lives until exit: servers run on threads
  return *instance;
}

// The first failure's text, empty when every request of the series succeeded.
asio::awaitable<std::string> request_series(Session session, int count) {
  for (int i = 0; i < count; ++i) {
    Result<std::string> body = co_await spclient_request(session, "GET", std::string(kPath), {}, {});
    if (!body) co_return "request " + std::to_string(i) + " failed: " + body.error().text();
  }
  co_return std::string();
}

void spclient_gets(benchmark::State& state, int in_flight) {
  Fixture& f = fixture();
  for (auto _ : state) {
    std::vector<std::future<std::string>> series;
    for (int i = 0; i < in_flight; ++i) {
      series.push_back(asio::co_spawn(f.runtime.io(), request_series(*f.session, kRequests / in_flight),
                                      asio::use_future));
    }
    std::string failure;
    for (auto& one : series) {
      std::string text = one.get();
      if (failure.empty()) failure = std::move(text);
    }
    if (!failure.empty()) return state.SkipWithError(failure.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The same requests with libcurl's multi interface directly: one easy handle
// per slot, re-added as it completes, so connections are kept and reused.
void curl_multi_gets(benchmark::State& state, int in_flight) {
  Fixture& f = fixture();
  const std::string url = f.service.base_url() + std::string(kPath) + "?product=0&country=SE&salt=123456789";
  const std::string ca_file = f.service.http_options().ca_file;
  curl_slist* headers = nullptr;
  for (const char* line :
       {"content-length: 0", "authorization: Bearer bearer-1", "client-token: client-token-1", "Accept:", "Expect:"}) {
    headers = curl_slist_append(headers, line);
  }
  CURLM* multi = curl_multi_init();
  std::vector<CURL*> slots;
  for (int i = 0; i < in_flight; ++i) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Spotify/124200290 Win32/0 (brackmoor-024b167)");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    // The transfer options of the session's transport.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 128L * 1024);
    curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, -1L);
    slots.push_back(easy);
  }
  for (auto _ : state) {
    int started = 0, finished = 0, failures = 0;
    for (CURL* easy : slots) {
      curl_multi_add_handle(multi, easy);
      ++started;
    }
    while (finished < kRequests) {
      int running = 0;
      curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (message->data.result != CURLE_OK || status != 200) ++failures;
        curl_multi_remove_handle(multi, easy);
        ++finished;
        if (started < kRequests) {
          curl_multi_add_handle(multi, easy);
          ++started;
        }
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    if (failures > 0) {
      state.SkipWithError("a request failed");
      break;
    }
  }
  for (CURL* easy : slots) curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  state.SetItemsProcessed(state.iterations() * kRequests);
}

void BM_Gets_SpClientRequest_Sequential(benchmark::State& state) { spclient_gets(state, 1); }
void BM_Gets_CurlMulti_Sequential(benchmark::State& state) { curl_multi_gets(state, 1); }
void BM_Gets_SpClientRequest_8InFlight(benchmark::State& state) { spclient_gets(state, 8); }
void BM_Gets_CurlMulti_8InFlight(benchmark::State& state) { curl_multi_gets(state, 8); }

// A context of one page with 10,000 tracks, as the service writes them.
const std::string& context_text() {
  static const std::string text = [] {
    nlohmann::json tracks = nlohmann::json::array();
    for (int i = 0; i < 10000; ++i) {
      tracks.push_back({{"uri", "spotify:track:" + std::to_string(1000000000000000000LL + i) + "abcd"},
                        {"uid", "uid" + std::to_string(i)},
                        {"metadata", {{"album_uri", "spotify:album:4aawyAB9vmqN3uQ7FjRGTy"}}}});
    }
    nlohmann::json context = {{"uri", "spotify:playlist:37i9dQZF1DXcBWIGoYBM5M"},
                              {"metadata", {{"context_description", "Generated"}}},
                              {"pages", {{{"tracks", tracks}}}}};
    return context.dump();
  }();
  return text;
}

void BM_Context10k_ParseContext(benchmark::State& state) {
  const std::string& text = context_text();
  for (auto _ : state) {
    Result<spotify::player::proto::Context> context = parse_context(text);
    if (!context || context->pages(0).tracks_size() != 10000) return state.SkipWithError("context not decoded");
    benchmark::DoNotOptimize(context);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_Context10k_NlohmannParse(benchmark::State& state) {
  const std::string& text = context_text();
  for (auto _ : state) {
    nlohmann::json parsed = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

BENCHMARK(BM_Gets_SpClientRequest_Sequential)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gets_CurlMulti_Sequential)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gets_SpClientRequest_8InFlight)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gets_CurlMulti_8InFlight)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Context10k_ParseContext)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Context10k_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qs

BENCHMARK_MAIN();
