// The product bridge with eSpeak NG, once: it lists the machine's voices, selects
// one, speaks (on a silent real-time output when the machine has no sound device)
// and reports speaking until STOP.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/bridge_client.h"

namespace quorvane::bridge::testing {
namespace {

using quorvane::testing::Milliseconds;

TEST(EspeakBridge, ListsSelectsSpeaksAndStops) {
  BridgeClient client(QUORVANE_PRODUCT_BRIDGE);
  ASSERT_TRUE(client.Started());
  auto hello = client.Request(1);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->data, U32Payload(64));

  auto list = client.Request(12);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->status, 0);
  auto voices = ParseVoiceList(list->data);
  ASSERT_TRUE(voices);
  ASSERT_FALSE(voices->empty());
  const VoiceFields& first = voices->front();
  EXPECT_FALSE(first[1].empty());  // name
  EXPECT_EQ(first[5], "eSpeak NG");

  auto set_voice = client.Request(2, StringPayload(first[0]));
  ASSERT_TRUE(set_voice);
  EXPECT_EQ(set_voice->status, 0);
  auto silent = client.Request(3, StringPayload("audio-output/silent"));
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->status, 0);

  const auto before = std::chrono::steady_clock::now();
  auto spoken = client.Request(6, SpeakPayload(0, "One two."));
  ASSERT_TRUE(spoken);
  EXPECT_EQ(spoken->status, 0);
  // Paced in real time: a synchronous SPEAK answers once the words have sounded.
  EXPECT_GE(std::chrono::steady_clock::now() - before, Milliseconds(300));

  auto speaking = client.Request(6, SpeakPayload(1, "This sentence takes a while to say."));
  ASSERT_TRUE(speaking);
  EXPECT_EQ(speaking->status, 0);
  auto during = client.Request(10);
  ASSERT_TRUE(during);
  EXPECT_EQ(during->data, (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(client.Request(9));
  auto after = client.Request(10);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->data, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0}));

  ASSERT_TRUE(client.Request(11));
  const auto end = client.Process().wait(Milliseconds(5000));
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(client.Process().captured_stderr(), "");
}

TEST(EspeakBridge, ReportsTheLastBookmarkReached) {
  BridgeClient client(QUORVANE_PRODUCT_BRIDGE);
  ASSERT_TRUE(client.Started());
  ASSERT_TRUE(client.Request(1));
  ASSERT_TRUE(client.Request(3, StringPayload("audio-output/silent")));
  auto spoken = client.Request(
      6, SpeakPayload(0x8, "One <bookmark mark=\"first\"/> two <bookmark mark=\"second\"/> three."));
  ASSERT_TRUE(spoken);
  EXPECT_EQ(spoken->status, 0);
  auto status = client.Request(10);
  ASSERT_TRUE(status);
  std::vector<std::uint8_t> expected = U32Payload(0);
  const std::vector<std::uint8_t> name = StringPayload("second");
  expected.insert(expected.end(), name.begin(), name.end());
  EXPECT_EQ(status->data, expected);
}

}  // namespace
}  // namespace quorvane::bridge::testing

namespace quorvane::bridge::testing {
namespace {

// About nine hours of speech: synthesised piece by piece, it starts at once and
// leaves the bridge free for other requests. Synthesised whole first, it would
// keep the answers back for minutes, past the client's wait for them.
TEST(EspeakBridge, LongTextLeavesTheBridgeResponsive) {
  BridgeClient client(QUORVANE_PRODUCT_BRIDGE);
  ASSERT_TRUE(client.Started());
  ASSERT_TRUE(client.Request(1));
  ASSERT_TRUE(client.Request(3, StringPayload("audio-output/silent")));
  std::string text;
  while (text.size() < 600000) text += "This is one more sentence of a long chapter. ";
  auto spoken = client.Request(6, SpeakPayload(1, text));
  ASSERT_TRUE(spoken);
  EXPECT_EQ(spoken->status, 0);
  auto voices = client.Request(12);
  ASSERT_TRUE(voices);
  EXPECT_EQ(voices->status, 0);
  auto during = client.Request(10);
  ASSERT_TRUE(during);
  EXPECT_EQ(during->data[0], 1);
  ASSERT_TRUE(client.Request(9));
  auto after = client.Request(10);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->data[0], 0);
  ASSERT_TRUE(client.Request(11));
  EXPECT_EQ(client.Process().wait(Milliseconds(5000)).code, 0);
}

}  // namespace
}  // namespace quorvane::bridge::testing
