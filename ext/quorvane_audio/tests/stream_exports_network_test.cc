// Network streams against the loopback HTTP server on 127.0.0.1: responses,
// ICY metadata, errors, redirects, a proxy, TLS with a generated authority
// and freeing a stream whose read is stuck. Every wait is bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "audio_fixtures.h"
#include "fake_http_server.h"
#include "quorvane_audio.h"
#include "reserved_port.h"
#include "src/devices/test_hooks.h"
#include "test_certificates.h"
#include "tests/engine_fixture.h"
#include "tests/stream_fixture.h"

namespace qa::testing {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::FakeHttpServer;
using quorvane::testing::HeaderList;
using quorvane::testing::RawConnection;
using quorvane::testing::RecordedRequest;
using quorvane::testing::response_head;
using quorvane::testing::ScriptedResponse;

// One second of 8000 Hz mono 16-bit audio, a ramp that repeats every 100 frames.
const std::vector<float>& audio() {
  // Evaluated once and then reused, so every call returns the same vector. Each sample is (frame
  // mod 100) / 200, so values climb from 0 to 0.495 and then restart.
  static const std::vector<float> signal =
      make_signal(8000, 1, [](int64_t f, int) { return (f % 100) / 200.0f; });
  return signal;
}

std::string wav_body() {
  // Here the header is 44 bytes and the data is 8000 frames × 2 bytes, so the body is 16044 bytes.
  // That size is what the ICY interleaving below is cut from.
  auto bytes = wav_bytes({8000, 1, false, 0}, audio());
  return std::string(bytes.begin(), bytes.end());
}

// A finished response (the server adds its Content-Length).
ScriptedResponse serve_file(const RecordedRequest&) {
  ScriptedResponse response;
  response.headers = {{"Content-Type", "audio/wav"}};
  response.body = wav_body();
  return response;
}

// The default flag decodes to float on the caller's thread. Passing 0 instead makes the stream
// thread-fed, as the stalled-read test does.
uint32_t open_url(const std::string& url, uint32_t flags = kDecodeFloat) {
  return QA_StreamCreateURL(url.c_str(), 0, flags, nullptr, nullptr);
}

TEST(NetworkStream, FinishedResponsePlaysAndSendsItsHeaders) {
  FakeHttpServer server;
  server.set_handler(serve_file);
  ASSERT_TRUE(QA_SetConfigPtr(TONIX_CONFIG_NET_AGENT, "QuorvaneTest/1.0"));
  uint32_t handle = open_url(server.url("/tone.wav"));
  ASSERT_NE(handle, 0u) << QA_ErrorGetCode();
  EXPECT_EQ(QA_StreamGetFilePosition(handle, TONIX_FILEPOS_CONNECTED), 1u);
  EXPECT_EQ(QA_StreamGetFilePosition(handle, TONIX_FILEPOS_SIZE), wav_body().size());
  std::vector<float> frames = read_frames(handle, 20000);
  ASSERT_EQ(frames.size(), audio().size());
  // The tolerance is one 16-bit quantization step. Stepping by 37 samples checks a spread of
  // frames rather than every one.
  for (size_t i = 0; i < frames.size(); i += 37) EXPECT_NEAR(frames[i], audio()[i], 1.0 / 32768) << i;
  float none[1];
  // Asking for 4 bytes after the last frame fails with -1 and sets the ENDED error.
  EXPECT_EQ(QA_ChannelGetData(handle, none, 4), -1);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ENDED);
  EXPECT_EQ(QA_StreamGetFilePosition(handle, TONIX_FILEPOS_CONNECTED), 0u);
  EXPECT_EQ(QA_StreamGetFilePosition(handle, TONIX_FILEPOS_DOWNLOAD), wav_body().size());

  auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method + " " + requests[0].target + " " + requests[0].version, "GET /tone.wav HTTP/1.1");
  EXPECT_EQ(requests[0].header("user-agent"), "QuorvaneTest/1.0");
  // The client asks for ICY metadata on every request. That is why a server may interleave
  // metadata blocks into the body.
  EXPECT_EQ(requests[0].header("icy-metadata"), "1");
  EXPECT_TRUE(QA_StreamFree(handle));
}

TEST(NetworkStream, IcyHeadersAndTitle) {
  constexpr size_t kMetaInterval = 512;
  FakeHttpServer server;
  server.set_raw_handler([](RawConnection& connection, const RecordedRequest&) -> asio::awaitable<void> {
    std::string body = wav_body();
    std::string title = "StreamTitle='First Song';";
    // ICY metadata blocks are sized in 16-byte units. The 25-character title pads to 32 bytes, so
    // its length byte below is 2.
    title.resize((title.size() + 15) / 16 * 16, '\0');
    std::string stream;
    // Copies the body in 512-byte runs. With 16044 bytes there are 31 full runs followed by a last
    // run of 172 bytes.
    for (size_t offset = 0; offset < body.size(); offset += kMetaInterval) {
      stream += body.substr(offset, kMetaInterval);
      // A metadata block follows only a full 512-byte run. So the short final run of 172 bytes
      // gets no block, and 31 blocks are sent in all.
      if (offset + kMetaInterval <= body.size()) {
        stream.push_back(static_cast<char>(title.size() / 16));
        stream += title;
      }
    }
    const HeaderList headers = {{"Content-Type", "audio/wav"},
                                {"icy-name", "Loopback Radio"},
                                {"icy-genre", "Test"},
                                {"icy-metaint", std::to_string(kMetaInterval)},
                                {"Content-Length", std::to_string(stream.size())}};
    co_await connection.write(response_head(200, "OK", headers));
    co_await connection.write(stream);
  });
  uint32_t handle = open_url(server.url("/radio"));
  ASSERT_NE(handle, 0u) << QA_ErrorGetCode();
  // The icy-* response headers are expected under both tag types.
  for (uint32_t type : {TONIX_TAG_HTTP, TONIX_TAG_ICY}) {
    const char* headers = QA_ChannelGetTags(handle, type);
    ASSERT_NE(headers, nullptr);
    std::vector<std::string> entries;
    // A tag list is a run of NUL-terminated strings ended by an empty one. This loop splits it
    // into entries.
    for (const char* p = headers; *p != '\0'; p += std::strlen(p) + 1) entries.emplace_back(p);
    EXPECT_NE(std::find(entries.begin(), entries.end(), "icy-name: Loopback Radio"), entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "icy-genre: Test"), entries.end());
  }
  EXPECT_EQ(read_frames(handle, 20000).size(), audio().size());  // the metadata blocks are not audio
  const char* title = QA_ChannelGetTags(handle, TONIX_TAG_META);
  ASSERT_NE(title, nullptr);
  // The padding NULs end the C string, so the title compares equal to the unpadded text.
  EXPECT_STREQ(title, "StreamTitle='First Song';");
}

TEST(NetworkStream, OpenErrors) {
  const struct {
    int status;
    const char* reason;
  } kRefusals[] = {{404, "Not Found"}, {403, "Forbidden"}, {401, "Unauthorized"}};
  for (const auto& refusal : kRefusals) {
    SCOPED_TRACE(refusal.status);
    // Each refusal gets its own server. The captured reference stays valid because the handler's
    // server dies within the same iteration.
    FakeHttpServer server;
    server.set_handler([&refusal](const RecordedRequest&) {
      ScriptedResponse response;
      response.status = refusal.status;
      response.reason = refusal.reason;
      return response;
    });
    // All three refusal statuses fail the open with the same FILEOPEN code.
    EXPECT_EQ(open_url(server.url("/x.wav")), 0u);
    EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_FILEOPEN);
  }

  // An unknown scheme is rejected with PROTOCOL before any connection is attempted.
  EXPECT_EQ(open_url("qvx://127.0.0.1/x.wav"), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_PROTOCOL);

  const quorvane::testing::ReservedPort refusing;  // nothing listens on it
  // Caps the connection attempt at 1000, which bounds how long the refused open can take.
  QA_SetConfig(TONIX_CONFIG_NET_TIMEOUT, 1000);
  EXPECT_EQ(open_url("http://127.0.0.1:" + std::to_string(refusing.port()) + "/x.wav"), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NONET);

  // A null URL fails as FILEOPEN rather than crashing.
  EXPECT_EQ(QA_StreamCreateURL(nullptr, 0, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_FILEOPEN);
}

TEST(NetworkStream, FollowsARedirect) {
  FakeHttpServer server;
  server.set_handler([](const RecordedRequest& request) {
    // Only /old redirects; every other path serves the file. The relative Location is resolved
    // against the same server, so the second recorded request targets /new.wav.
    if (request.target != "/old") return serve_file(request);
    ScriptedResponse response;
    response.status = 302;
    response.reason = "Found";
    response.headers = {{"Location", "/new.wav"}};
    return response;
  });
  uint32_t handle = open_url(server.url("/old"));
  ASSERT_NE(handle, 0u) << QA_ErrorGetCode();
  EXPECT_EQ(read_frames(handle, 20000).size(), audio().size());
  auto requests = server.requests();
  // At least two requests are expected: the first to /old, then the redirected one.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/new.wav");
}

TEST(NetworkStream, ProxyReceivesTheAbsoluteAddress) {
  FakeHttpServer proxy;
  proxy.set_handler(serve_file);
  // Every following HTTP open goes through this proxy. The proxy is just another fake server that
  // serves the file.
  ASSERT_TRUE(QA_SetConfigPtr(TONIX_CONFIG_NET_PROXY, ("127.0.0.1:" + std::to_string(proxy.port())).c_str()));
  // A .invalid host never resolves, so this open can only succeed through the proxy.
  uint32_t handle = open_url("http://radio.invalid:8000/live.wav");
  ASSERT_NE(handle, 0u) << QA_ErrorGetCode();
  auto requests = proxy.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "GET");
  // A proxy is sent the full URL, including scheme, host and port, as the request target.
  EXPECT_EQ(requests[0].target, "http://radio.invalid:8000/live.wav");
}

TEST(NetworkStream, HttpsIsVerifiedAgainstTheConfiguredAuthority) {
  const auto certificates = quorvane::testing::TestCertificates::generate();
  // A second, unrelated authority. It did not sign the server's certificate, so trusting only it
  // must fail the handshake.
  const auto stranger = quorvane::testing::TestCertificates::generate();
  TemporaryFolder folder;
  const std::string right = folder.file("ca.pem"), wrong = folder.file("other.pem");
  std::ofstream(right) << certificates.ca_pem;
  std::ofstream(wrong) << stranger.ca_pem;
  // The server presents a certificate issued by the first authority.
  FakeHttpServer server(&certificates);
  server.set_handler(serve_file);
  // Bounds each TLS open, including the one expected to fail, to 2000.
  QA_SetConfig(TONIX_CONFIG_NET_TIMEOUT, 2000);

  ASSERT_TRUE(QA_SetConfigPtr(TONIX_CONFIG_NET_CA_FILE, right.c_str()));
  uint32_t verified = open_url(server.url("/tone.wav"));
  ASSERT_NE(verified, 0u) << QA_ErrorGetCode();
  EXPECT_EQ(read_frames(verified, 20000).size(), audio().size());

  ASSERT_TRUE(QA_SetConfigPtr(TONIX_CONFIG_NET_CA_FILE, wrong.c_str()));
  // When the bundle holds only the stranger's authority, verification fails and no handle is
  // returned.
  EXPECT_EQ(open_url(server.url("/tone.wav")), 0u);
  EXPECT_NE(QA_ErrorGetCode(), 0);

  // Without a bundle FFmpeg's own default applies: it does not verify.
  ASSERT_TRUE(QA_SetConfigPtr(TONIX_CONFIG_NET_CA_FILE, nullptr));
  EXPECT_NE(open_url(server.url("/tone.wav")), 0u) << QA_ErrorGetCode();
}

TEST(NetworkStream, FreeingAStreamStuckInAReadEndsTheRead) {
  open_manual_device(1, 8000);
  FakeHttpServer server;
  server.set_raw_handler([](RawConnection& connection, const RecordedRequest&) -> asio::awaitable<void> {
    // Builds 60 seconds of audio, of which only the header and the first 20 seconds (320000 bytes)
    // are sent.
    auto wav = wav_bytes({8000, 1, false, 0}, std::vector<float>(8000 * 60, 0.1f));
    const HeaderList headers = {{"Content-Type", "audio/wav"}};
    co_await connection.write(response_head(200, "OK", headers));
    co_await connection.write(std::string(wav.begin(), wav.begin() + 44 + 20 * 16000));  // then stalls
    // Holds the connection open without closing it or sending more, so the client's next read
    // blocks.
    co_await connection.pause(600s);
  });
  // Neither the server nor the time-out ends the read while the test runs: only the free does.
  QA_SetConfig(TONIX_CONFIG_NET_TIMEOUT, 600000);
  // Thread-fed mode, so the read that blocks is on the decoder thread, not on this test thread.
  uint32_t handle = open_url(server.url("/stall.wav"), 0);  // thread-fed
  ASSERT_NE(handle, 0u) << QA_ErrorGetCode();
  // Play until the sent audio is used up: the decoder thread then waits in a read.
  ASSERT_TRUE(QA_ChannelPlay(handle, 0));
  // This is 44 + 320000 = 320044 bytes, exactly what the server wrote before stalling.
  constexpr uint64_t kSent = 44 + 20 * 16000;
  auto drained = [&] {
    // The stream is drained once every sent byte has been downloaded and nothing decoded is left
    // to play.
    return QA_StreamGetFilePosition(handle, TONIX_FILEPOS_DOWNLOAD) >= kSent &&
           QA_ChannelGetData(handle, nullptr, TONIX_DATA_AVAILABLE) == 0;
  };
  // Each pass renders 4000 frames, half a second at 8000 Hz. 200 passes can consume 100 seconds,
  // far more than the 20 sent.
  for (int i = 0; i < 200 && !drained(); ++i) {
    test_hooks::render_device(1, 4000);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(drained());
  // The pause gives the decoder thread time to enter the blocking read. The short render then lets
  // the channel notice it has run dry.
  std::this_thread::sleep_for(100ms);
  test_hooks::render_device(1, 80);
  EXPECT_EQ(QA_ChannelIsActive(handle), TONIX_ACTIVE_STALLED);  // not ended: waiting in a read
  // The free has to return while the read is still blocked, which is the whole point of the test.
  EXPECT_TRUE(QA_StreamFree(handle));
}

}  // namespace
}  // namespace qa::testing
