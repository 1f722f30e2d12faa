// The product bridge with eSpeak NG, once: it lists the machine's voices, selects
// one, speaks (on a silent real-time output when the machine has no sound device)
// and reports speaking until STOP.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bridge_client.h"

namespace quorvane::bridge::testing {
namespace {

using quorvane::testing::Milliseconds;

TEST(EspeakBridge, ListsSelectsSpeaksAndStops) {
  BridgeClient client(QUORVANE_PRODUCT_BRIDGE);
  ASSERT_TRUE(client.started());
  auto hello = client.request(1);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->data, u32_payload(64));

  auto list = client.request(12);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->status, 0);
  auto voices = parse_voice_list(list->data);
  ASSERT_TRUE(voices);
  ASSERT_FALSE(voices->empty());
  const VoiceFields& first = voices->front();
  EXPECT_FALSE(first[1].empty());  // name
  EXPECT_EQ(first[5], "eSpeak NG");

  auto set_voice = client.request(2, string_payload(first[0]));
  ASSERT_TRUE(set_voice);
  EXPECT_EQ(set_voice->status, 0);
  auto silent = client.request(3, string_payload("audio-output/silent"));
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->status, 0);

  const auto before = std::chrono::steady_clock::now();
  auto spoken = client.request(6, speak_payload(0, "One two."));
  ASSERT_TRUE(spoken);
  EXPECT_EQ(spoken->status, 0);
  // Paced in real time: a synchronous SPEAK answers once the words have sounded.
  EXPECT_GE(std::chrono::steady_clock::now() - before, Milliseconds(300));

  auto speaking = client.request(6, speak_payload(1, "This sentence takes a while to say."));
  ASSERT_TRUE(speaking);
  EXPECT_EQ(speaking->status, 0);
  auto during = client.request(10);
  ASSERT_TRUE(during);
  EXPECT_EQ(during->data, (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(client.request(9));
  auto after = client.request(10);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->data, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0}));

  ASSERT_TRUE(client.request(11));
  const auto end = client.process().wait(Milliseconds(5000));
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(client.process().captured_stderr(), "");
}

TEST(EspeakBridge, ReportsTheLastBookmarkReached) {
  BridgeClient client(QUORVANE_PRODUCT_BRIDGE);
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(client.request(1));
  ASSERT_TRUE(client.request(3, string_payload("audio-output/silent")));
  auto spoken = client.request(
      6, speak_payload(0x8, "One <bookmark mark=\"first\"/> two <bookmark mark=\"second\"/> three."));
  ASSERT_TRUE(spoken);
  EXPECT_EQ(spoken->status, 0);
  auto status = client.request(10);
  ASSERT_TRUE(status);
  std::vector<std::uint8_t> expected = u32_payload(0);
  const std::vector<std::uint8_t> name = string_payload("second");
  expected.insert(expected.end(), name.begin(), name.end());
  EXPECT_EQ(status->data, expected);
}

}  // namespace
}  // namespace quorvane::bridge::testing

namespace quorvane::bridge::testing {
namespace {

// About 90 minutes of speech: synthesised piece by piece, it starts at once and
// leaves the bridge free for other requests.
TEST(EspeakBridge, LongTextLeavesTheBridgeResponsive) {
  BridgeClient client(QUORVANE_PRODUCT_BRIDGE);
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(client.request(1));
  ASSERT_TRUE(client.request(3, string_payload("audio-output/silent")));
  std::string text;
  while (text.size() < 100000) text += "This is one more sentence of a long chapter. ";
  const auto started = std::chrono::steady_clock::now();
  auto spoken = client.request(6, speak_payload(1, text));
  ASSERT_TRUE(spoken);
  EXPECT_EQ(spoken->status, 0);
  auto voices = client.request(12);
  ASSERT_TRUE(voices);
  EXPECT_EQ(voices->status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, Milliseconds(3000));
  auto during = client.request(10);
  ASSERT_TRUE(during);
  EXPECT_EQ(during->data[0], 1);
  ASSERT_TRUE(client.request(9));
  auto after = client.request(10);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->data[0], 0);
  ASSERT_TRUE(client.request(11));
  EXPECT_EQ(client.process().wait(Milliseconds(5000)).code, 0);
}

}  // namespace
}  // namespace quorvane::bridge::testing
