// The effect exports on channels: limits, errors, order, and where effects run.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "src/core/channel_read.h"
#include "tests/buffer_source.h"
#include "tests/engine_fixture.h"

namespace qa::testing {
namespace {

using testing::buffer_channel;

// A compressor that only doubles (threshold 0 dB, +6.02 dB make-up).
void make_doubler(uint32_t fx, int32_t mask = -1) {
  // Slot 5 carries the bits of an int32 channel mask rather than a float value, so it is filled
  // with memcpy. The default -1 sets every bit, selecting all channels.
  float block[6] = {20 * std::log10(2.0f), 0, 4, 10, 100, 0};
  std::memcpy(&block[5], &mask, 4);
  ASSERT_EQ(QA_FXSetParameters(fx, block), 1);
}

void expect_near_all(const std::vector<float>& actual, const std::vector<float>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-6) << i;
}

std::vector<float> read_frames(Channel& channel, int64_t frames) {
  std::vector<float> out(static_cast<size_t>(frames * channel.channel_count));
  // read_channel may return fewer frames than asked for, so the vector shrinks to what was
  // actually read.
  out.resize(static_cast<size_t>(read_channel(channel, out.data(), frames).frames * channel.channel_count));
  return out;
}

TEST(EffectExports, LimitsAndErrors) {
  auto channel = buffer_channel(48000, 2, std::vector<float>(96, 0.25f));
  const uint32_t h = channel->handle();
  // An unknown effect type gives TONIX_ERROR_ILLTYPE, and an unknown channel gives
  // TONIX_ERROR_HANDLE.
  EXPECT_EQ(QA_ChannelSetFX(h, 0x10001, 0), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ILLTYPE);
  EXPECT_EQ(QA_ChannelSetFX(0x7777, TONIX_FX_TFX_ECHO4, 0), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_HANDLE);
  // A channel holds at most 16 effects, and the 17th add fails with TONIX_ERROR_NOFX.
  for (int i = 0; i < 16; ++i) ASSERT_NE(QA_ChannelSetFX(h, TONIX_FX_TFX_ROTATE, i), 0u) << QA_ErrorGetCode();
  EXPECT_EQ(QA_ChannelSetFX(h, TONIX_FX_TFX_ROTATE, 0), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOFX);
  ASSERT_EQ(effect_handles(*channel).size(), 16u);

  const uint32_t fx = effect_handles(*channel)[0];
  float block[7];
  EXPECT_EQ(QA_FXSetParameters(fx, nullptr), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ILLPARAM);
  EXPECT_EQ(QA_FXGetParameters(fx, nullptr), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ILLPARAM);
  EXPECT_EQ(QA_FXFree(fx), 1);
  EXPECT_EQ(QA_ErrorGetCode(), 0);
  // A freed handle is unknown to every effect export.
  EXPECT_EQ(QA_FXSetParameters(fx, block), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_HANDLE);
  EXPECT_EQ(QA_FXGetParameters(fx, block), 0);
  EXPECT_EQ(QA_FXReset(fx), 0);
  EXPECT_EQ(QA_FXSetBypass(fx, 1), 0);
  EXPECT_EQ(QA_FXSetPriority(fx, 1), 0);
  // Channel 0 plays no part in this failure; the effect handle alone is unknown.
  EXPECT_EQ(QA_ChannelRemoveFX(0, fx), 0);
  EXPECT_EQ(QA_FXFree(fx), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_HANDLE);
  EXPECT_EQ(QA_FX_GetVersion(), 0x00010000u);
}

TEST(EffectExports, ChorusDefaultsComeBackAsTheirBytes) {
  auto channel = buffer_channel(44100, 2, std::vector<float>(8, 0.0f));
  const uint32_t fx = QA_ChannelSetFX(channel->handle(), TONIX_FX_TFX_CHORUS, 0);
  ASSERT_NE(fx, 0u);
  // The 0xAB fill shows that the export writes 28 bytes and no more.
  unsigned char block[32];
  std::memset(block, 0xAB, sizeof block);
  ASSERT_EQ(QA_FXGetParameters(fx, block), 1);
  // Little-endian f32 1.0, 0.5, 0, 5, 30, 20 and i32 -1; nothing beyond 28 bytes.
  const unsigned char expected[28] = {0, 0, 0x80, 0x3F, 0, 0, 0, 0x3F, 0, 0, 0, 0, 0, 0, 0xA0, 0x40,
                                      0, 0, 0xF0, 0x41, 0, 0, 0xA0, 0x41, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(block, expected, 28), 0);
  EXPECT_EQ(block[28], 0xAB);
}

// Effects are kept sorted highest priority first. Adding 1, 5, 3 gives 5, 3, 1, and raising one to
// 10 moves it to the front.
TEST(EffectExports, PrioritySortsHighestFirst) {
  auto channel = buffer_channel(48000, 2, std::vector<float>(8, 0.0f));
  const uint32_t h = channel->handle();
  const uint32_t one = QA_ChannelSetFX(h, TONIX_FX_TFX_ECHO4, 1);
  const uint32_t five = QA_ChannelSetFX(h, TONIX_FX_TFX_ECHO4, 5);
  const uint32_t three = QA_ChannelSetFX(h, TONIX_FX_TFX_ECHO4, 3);
  auto order = [&] { return effect_handles(*channel); };
  EXPECT_EQ(order(), (std::vector<uint32_t>{five, three, one}));
  ASSERT_EQ(QA_FXSetPriority(one, 10), 1);
  EXPECT_EQ(order(), (std::vector<uint32_t>{one, five, three}));
  // The channel argument is not consulted.
  ASSERT_EQ(QA_ChannelRemoveFX(0, five), 1);
  EXPECT_EQ(order(), (std::vector<uint32_t>{one, three}));
}

// Mask 2 selects only the second interleaved channel, so each frame reads 0.25 then 0.5. After
// bypass, the next read passes the input through unchanged.
TEST(EffectExports, DecodingReadsRunEffectsOnSelectedChannels) {
  auto channel = buffer_channel(48000, 2, std::vector<float>(64, 0.25f));
  const uint32_t fx = QA_ChannelSetFX(channel->handle(), TONIX_FX_TFX_COMPRESSOR2, 0);
  make_doubler(fx, 2);  // the second channel only
  auto out = read_frames(*channel, 4);
  expect_near_all(out, {0.25f, 0.5f, 0.25f, 0.5f, 0.25f, 0.5f, 0.25f, 0.5f});
  ASSERT_EQ(QA_FXSetBypass(fx, 1), 1);
  EXPECT_EQ(read_frames(*channel, 1), (std::vector<float>{0.25f, 0.25f}));
}

TEST(EffectExports, ResetClearsTheState) {
  auto channel = buffer_channel(48000, 1, std::vector<float>(48000, 0.0f));
  std::vector<float> zeros(48000, 0.0f);
  const uint32_t fx = QA_ChannelSetFX(channel->handle(), TONIX_FX_TFX_ECHO4, 0);
  float block[6];
  ASSERT_EQ(QA_FXGetParameters(fx, block), 1);
  block[3] = 0.001f;  // 48 samples
  ASSERT_EQ(QA_FXSetParameters(fx, block), 1);
  ChannelEffect* effect = nullptr;
  {
    // The effect list is read under mix_lock, the same lock that guards it against the mixer.
    quorvane::MutexLock lock(mix_lock);
    effect = channel->effects[0];
  }
  float impulse[48] = {1.0f};
  // The echo of this impulse falls 48 samples later, beyond the block. If Reset kept the delay
  // line, the 96 silent samples after it would not stay at zero.
  effect->process(impulse, 48, 1);
  ASSERT_EQ(QA_FXReset(fx), 1);
  float after[96] = {};
  effect->process(after, 96, 1);
  for (float v : after) ASSERT_EQ(v, 0.0f);
  // The block survives a reset.
  float again[6];
  ASSERT_EQ(QA_FXGetParameters(fx, again), 1);
  EXPECT_EQ(std::memcmp(block, again, sizeof block), 0);
}

TEST(EffectExports, PlayingChannelsRunEffectsInTheMix) {
  testing::open_manual_device(1, 48000);
  const uint32_t stream = testing::float_stream(48000, 2);
  testing::put_constant(stream, 2, 4800, 0.25f);
  make_doubler(QA_ChannelSetFX(stream, TONIX_FX_TFX_COMPRESSOR2, 0));
  ASSERT_EQ(QA_ChannelPlay(stream, 0), 1);
  // Rendering 480 frames of stereo gives 960 interleaved floats. The doubler runs in the mix path
  // too, so the 0.25 input comes out at 0.5.
  auto period = test_hooks::render_device(1, 480);
  ASSERT_EQ(period.size(), 960u);
  EXPECT_NEAR(period[0], 0.5f, 1e-6);
  EXPECT_NEAR(period[959], 0.5f, 1e-6);
}

}  // namespace
}  // namespace qa::testing
