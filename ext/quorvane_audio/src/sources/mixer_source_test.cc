// The mixer stream: one decoding source at the mixer's rate and layout.
#include <gtest/gtest.h>

#include "src/core/channel_read.h"
#include "src/sources/mixer_source.h"
#include "tests/buffer_source.h"
#include "tests/engine_fixture.h"

namespace qa::testing {
namespace {

using testing::buffer_channel;
using testing::sine_frames;

// Creates a decoding float mixer stream and returns its channel through the test hooks; the extra
// 0x10000 bit is passed so that the first test can check it is not kept in the channel's flags.
std::shared_ptr<Channel> decoding_mixer(uint32_t rate, uint32_t channels) {
  const uint32_t handle = QA_Mixer_StreamCreate(rate, channels, TONIX_STREAM_DECODE | TONIX_SAMPLE_FLOAT | 0x10000);
  EXPECT_NE(handle, 0u) << QA_ErrorGetCode();
  return test_hooks::channel(handle);
}

TEST(MixerStream, MonoSourceComesOutResampledOnBothSides) {
  // One second of tone: 22050 frames at 22050 Hz, so the mixer's length is 22050 x 48000 / 22050 =
  // 48000 frames.
  auto source = buffer_channel(22050, 1, sine_frames(441, 22050, 22050, 1));
  auto mixer = decoding_mixer(48000, 2);
  EXPECT_EQ(mixer->flags.load() & 0x10000, 0u);
  ASSERT_EQ(QA_Mixer_StreamAddChannel(mixer->handle(), source->handle(), 0), 1);
  // The length is asked of the mixer's source directly, scaled to the mixer's rate.
  EXPECT_EQ(mixer->source->length(*mixer), 48000);
  bool ended = false;
  auto out = read_to_end(*mixer, &ended);
  EXPECT_TRUE(ended);
  // The tail is trimmed to the last read's frames at the mixer's rate.
  EXPECT_NEAR(static_cast<double>(out.size() / 2), 48000, 8);
  // A mono source is mapped to both output channels, so every stereo frame holds two equal
  // samples.
  for (size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i], out[i + 1]);
  // Resampling from 22050 to 48000 Hz keeps the tone's pitch, measured by zero crossings at the
  // mixer's rate.
  EXPECT_NEAR(testing::zero_crossing_frequency(out, 2, 48000), 441, 1);
}

TEST(MixerStream, LengthFormula) {
  struct Case { int64_t length; int source_rate, mixer_rate; int64_t expected; };
  // -1 (unknown) stays -1; 1000 x 48000 / 44100 = 1088.4 is cut to 1088; 2^40 frames at a 48-fold
  // rate give exactly 48 x 2^40, so the product must not lose precision.
  const Case kCases[] = {{22050, 22050, 48000, 48000}, {1000, 44100, 48000, 1088}, {-1, 44100, 48000, -1},
                         {int64_t{1} << 40, 8000, 384000, int64_t{48} << 40}};
  for (const auto& c : kCases) EXPECT_EQ(mixer_length(c.length, c.source_rate, c.mixer_rate), c.expected);
}

TEST(MixerStream, SixChannelsIntoMonoTakeTheMean) {
  // The six channels sum to 1.2, so their mean, the one mono value expected, is 1.2 / 6 = 0.2.
  std::vector<float> frame = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, -0.3f};
  std::vector<float> input;
  for (int i = 0; i < 100; ++i) input.insert(input.end(), frame.begin(), frame.end());
  auto source = buffer_channel(48000, 6, input);
  auto mixer = decoding_mixer(48000, 1);
  ASSERT_EQ(QA_Mixer_StreamAddChannel(mixer->handle(), source->handle(), 0), 1);
  bool ended = false;
  auto out = read_to_end(*mixer, &ended);
  // Same rate in and out, so 100 source frames give 100 mixer frames.
  ASSERT_EQ(out.size(), 100u);
  for (float v : out) ASSERT_NEAR(v, 0.2f, 1e-6);
}

TEST(MixerStream, PluggingRules) {
  auto source = buffer_channel(48000, 2, std::vector<float>(20, 0.0f));
  auto other = buffer_channel(48000, 2, std::vector<float>(20, 0.0f));
  auto mixer = decoding_mixer(44100, 2);
  const uint32_t m = mixer->handle();
  // Plugging records the mixer's handle, as a float, in the source's mixer attribute.
  ASSERT_EQ(QA_Mixer_StreamAddChannel(m, source->handle(), 0), 1);
  EXPECT_EQ(source->stored_attributes[kAttributeMixer].load(), static_cast<float>(m));
  // A mixer takes one source at a time: a second add fails with TONIX_ERROR_ALREADY.
  EXPECT_EQ(QA_Mixer_StreamAddChannel(m, other->handle(), 0), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ALREADY);
  // The target must be a mixer stream: a plain buffer channel's handle is refused as a bad handle.
  EXPECT_EQ(QA_Mixer_StreamAddChannel(source->handle(), other->handle(), 0), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_HANDLE);
  auto decoding_mixer_source = decoding_mixer(48000, 2);
  // A mixer cannot be plugged into itself.
  EXPECT_EQ(QA_Mixer_StreamAddChannel(decoding_mixer_source->handle(), decoding_mixer_source->handle(), 0), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_HANDLE);  // itself
  EXPECT_EQ(QA_Mixer_StreamAddChannel(m, 0x7777, 0), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_HANDLE);

  // Removing clears the mixer attribute and frees the mixer's slot, so the other source can be
  // plugged in next.
  ASSERT_EQ(QA_Mixer_ChannelRemove(source->handle()), 1);
  EXPECT_EQ(source->stored_attributes[kAttributeMixer].load(), 0.0f);
  EXPECT_EQ(QA_Mixer_StreamAddChannel(m, other->handle(), 0), 1);
  // Removing a channel that is no longer plugged in still reports success.
  EXPECT_EQ(QA_Mixer_ChannelRemove(source->handle()), 1);  // never plugged in (any more)
  EXPECT_EQ(QA_Mixer_ChannelRemove(0x7777), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_HANDLE);

  // ChannelFlags on a valid handle answers 0 and sets no error, whatever bits are asked.
  EXPECT_EQ(QA_Mixer_ChannelFlags(m, 0xFFFFFFFF, 0xFFFFFFFF), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), 0);
  EXPECT_EQ(QA_Mixer_ChannelFlags(0x7777, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_HANDLE);
  // Neither ChannelGetData nor Split_StreamCreate is offered: each reports TONIX_ERROR_NOTAVAIL.
  EXPECT_EQ(QA_Mixer_ChannelGetData(), -1);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOTAVAIL);
  EXPECT_EQ(QA_Split_StreamCreate(), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOTAVAIL);
}

// A stream made for the opened output device is not a decoding channel, so the mixer refuses it
// with TONIX_ERROR_DECODE.
TEST(MixerStream, PlayingSourceIsRefused) {
  testing::open_manual_device(1);
  const uint32_t playing = testing::float_stream(48000, 2);
  auto mixer = decoding_mixer(48000, 2);
  EXPECT_EQ(QA_Mixer_StreamAddChannel(mixer->handle(), playing, 0), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_DECODE);
}

TEST(MixerStream, EndsWithoutASourceOrWhenTheSourceIsFreed) {
  auto mixer = decoding_mixer(48000, 2);
  std::vector<float> piece(512 * 2);
  // With no source plugged, the first read already reports the end.
  EXPECT_TRUE(read_channel(*mixer, piece.data(), 512).ended);

  // An endless source, so the only way for the mixer to end is the source being freed.
  auto source = buffer_channel(48000, 2, sine_frames(100, 48000, 48000, 2), /*endless=*/true);
  auto second = decoding_mixer(48000, 2);
  ASSERT_EQ(QA_Mixer_StreamAddChannel(second->handle(), source->handle(), 0), 1);
  ChannelReadResult read = read_channel(*second, piece.data(), 512);
  EXPECT_EQ(read.frames, 512);
  EXPECT_FALSE(read.ended);
  // Freeing the source ends the mixer on its next read and makes its length unknown (-1).
  ASSERT_EQ(QA_StreamFree(source->handle()), 1);
  EXPECT_TRUE(read_channel(*second, piece.data(), 512).ended);
  EXPECT_EQ(second->source->length(*second), -1);
}

TEST(MixerStream, SeekScalesToTheSourceRate) {
  auto source = buffer_channel(24000, 1, sine_frames(100, 24000, 48000, 1));
  auto mixer = decoding_mixer(48000, 1);
  ASSERT_EQ(QA_Mixer_StreamAddChannel(mixer->handle(), source->handle(), 0), 1);
  std::lock_guard guard(mixer->lock);
  // Mixer frame 48000 at 48000 Hz is 48000 x 24000 / 48000 = 24000 frames into the 24000 Hz
  // source.
  ASSERT_TRUE(mixer->source->seek(*mixer, 48000));
  EXPECT_EQ(static_cast<testing::BufferSource&>(*source->source).position(), 24000);
}

}  // namespace
}  // namespace qa::testing
