// The slow network cases: the open deadline and the bound on reconnects to
// a server that keeps closing a response of unknown length.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio_fixtures.h"
#include "fake_http_server.h"
#include "quorvane_audio.h"

namespace qa::testing {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::FakeHttpServer;
using quorvane::testing::RawConnection;
using quorvane::testing::RecordedRequest;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST(NetworkStreamSlow, ServerThatNeverAnswersTimesOut) {
  FakeHttpServer server;
  server.set_raw_handler([](RawConnection& connection, const RecordedRequest&) -> asio::awaitable<void> {
    co_await connection.pause(600s);  // longer than the test may run
  });
  QA_SetConfig(TONIX_CONFIG_NET_TIMEOUT, 200);
  auto start = Clock::now();
  EXPECT_EQ(QA_StreamCreateURL(server.url("/silent").c_str(), 0, TONIX_STREAM_DECODE, nullptr, nullptr), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_TIMEOUT);
  double elapsed = seconds_since(start);
  std::printf("open gave up after %.2f s with %zu requests\n", elapsed, server.request_count());
}

TEST(NetworkStreamSlow, ReconnectsToAClosingServerAreBounded) {
  auto wav = wav_bytes({8000, 1, false, 0}, std::vector<float>(4000, 0.25f));
  const std::string body(wav.begin(), wav.end());
  FakeHttpServer server;
  server.set_raw_handler([&body](RawConnection& connection, const RecordedRequest&) -> asio::awaitable<void> {
    // No length: the response ends when the server closes.
    const quorvane::testing::HeaderList headers = {{"Content-Type", "audio/wav"}};
    co_await connection.write(quorvane::testing::response_head(200, "OK", headers));
    co_await connection.write(body);
  });
  QA_SetConfig(TONIX_CONFIG_NET_TIMEOUT, 1000);
  auto open_start = Clock::now();
  uint32_t handle = QA_StreamCreateURL(server.url("/closing.wav").c_str(), 0,
                                       TONIX_STREAM_DECODE | TONIX_SAMPLE_FLOAT, nullptr, nullptr);
  ASSERT_NE(handle, 0u) << QA_ErrorGetCode();
  std::printf("opened after %.2f s\n", seconds_since(open_start));
  auto start = Clock::now();
  std::vector<float> buffer(4096);
  int64_t frames = 0;
  int result = 0;
  while (seconds_since(start) < 20.0) {
    result = QA_ChannelGetData(handle, buffer.data(), static_cast<uint32_t>(buffer.size() * 4));
    if (result < 0) break;
    frames += result / 4;
    if (result == 0) std::this_thread::sleep_for(5ms);
  }
  double elapsed = seconds_since(start);
  std::printf("ended after %.2f s, %lld frames, %zu requests\n", elapsed, static_cast<long long>(frames),
              server.request_count());
  EXPECT_EQ(result, -1);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ENDED);
  // No request once it has ended. The stream reconnects one request at a time,
  // so the one it sent as it ended may still reach the server after the count
  // (under load it does); one sent after the end would be followed by more, as
  // it made thousands in those seconds.
  const size_t requests = server.request_count();
  std::this_thread::sleep_for(500ms);
  EXPECT_LE(server.request_count(), requests + 1);
  EXPECT_TRUE(QA_StreamFree(handle));
}

}  // namespace
}  // namespace qa::testing
