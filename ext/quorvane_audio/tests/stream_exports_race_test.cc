// Length, tag and file-position queries answered while another thread reads
// the same stream: they come from the reader's snapshot and never touch the
// FFmpeg contexts in use. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "audio_fixtures.h"
#include "fake_http_server.h"
#include "quorvane_audio.h"

namespace qa::testing {
namespace {

using namespace std::chrono_literals;

// Reads (and now and then seeks) on one thread while this thread queries.
void read_while_querying(uint32_t handle, uint32_t tag_type) {
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::vector<float> buffer(2048);
    for (int round = 0; round < 2000 && !done.load(); ++round) {
      if (QA_ChannelGetData(handle, buffer.data(), TONIX_DATA_FLOAT | 8192) < 0 || round % 50 == 0) {
        QA_ChannelSetPosition(handle, 0, TONIX_POS_BYTE);
      }
    }
  });
  auto end = std::chrono::steady_clock::now() + 300ms;
  int queries = 0;
  while (std::chrono::steady_clock::now() < end && queries < 100000) {
    QA_ChannelGetTags(handle, tag_type);
    QA_ChannelGetLength(handle, TONIX_POS_BYTE);
    for (uint32_t mode = 0; mode <= 5; ++mode) QA_StreamGetFilePosition(handle, mode);
    ++queries;
  }
  done.store(true);
  reader.join();
  EXPECT_GT(queries, 0);
}

TEST(StreamSnapshot, FileQueriesDuringReads) {
  TemporaryFolder folder;
  const std::string file = folder.file("tone.wav");
  ASSERT_TRUE(write_wav(file, {22050, 2, false, 0}, tone_signal(22050 * 3, 2, 22050)));
  uint32_t handle = QA_StreamCreateFile(0, file.c_str(), 0, 0, TONIX_STREAM_DECODE);
  ASSERT_NE(handle, 0u) << QA_ErrorGetCode();
  read_while_querying(handle, TONIX_TAG_OGG);
  EXPECT_TRUE(QA_StreamFree(handle));
}

TEST(StreamSnapshot, IcyTitleDuringNetworkReads) {
  auto wav = wav_bytes({8000, 1, false, 0}, std::vector<float>(8000 * 4, 0.25f));
  const std::string body(wav.begin(), wav.end());
  quorvane::testing::FakeHttpServer server;
  server.set_handler([&body](const quorvane::testing::RecordedRequest&) {
    quorvane::testing::ScriptedResponse response;
    response.headers = {{"Content-Type", "audio/wav"}, {"icy-name", "Race"}};
    response.body = body;
    return response;
  });
  uint32_t handle = QA_StreamCreateURL(server.url("/race.wav").c_str(), 0, TONIX_STREAM_DECODE, nullptr, nullptr);
  ASSERT_NE(handle, 0u) << QA_ErrorGetCode();
  read_while_querying(handle, TONIX_TAG_META);
  EXPECT_TRUE(QA_StreamFree(handle));
}

}  // namespace
}  // namespace qa::testing
