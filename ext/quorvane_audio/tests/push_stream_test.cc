// QA_StreamCreate and QA_StreamPutData.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "src/core/channel.h"
#include "src/devices/channel_lifecycle.h"
#include "src/sources/push_stream.h"
#include "tests/engine_fixture.h"

namespace qa::testing {
namespace {

// Each case is a rate, a channel count, a procedure and the expected error; a nonzero handle is
// expected exactly when the error is 0. A rate of 0 or 0x80000000 and channel counts of 0 or 9 are
// refused with TONIX_ERROR_FORMAT, while 8 channels are accepted.
TEST(PushStream, CreationChecks) {
  struct Case {
    uint32_t rate, channels;
    void* procedure;
    int error;
  };
  // Its address is a procedure pointer that is neither STREAMPROC_PUSH nor STREAMPROC_DUMMY, and
  // such a procedure is expected to be refused with TONIX_ERROR_NOTAVAIL.
  int procedure_address = 0;
  const Case cases[] = {
      {44100, 2, STREAMPROC_PUSH, 0},           {44100, 8, STREAMPROC_DUMMY, 0},
      {44100, 2, &procedure_address, TONIX_ERROR_NOTAVAIL},
      {0, 2, STREAMPROC_PUSH, TONIX_ERROR_FORMAT}, {0x80000000u, 2, STREAMPROC_PUSH, TONIX_ERROR_FORMAT},
      {44100, 0, STREAMPROC_PUSH, TONIX_ERROR_FORMAT}, {44100, 9, STREAMPROC_PUSH, TONIX_ERROR_FORMAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    uint32_t handle = QA_StreamCreate(c.rate, c.channels, 0, c.procedure, nullptr);
    EXPECT_EQ(handle != 0, c.error == 0);
    EXPECT_EQ(QA_ErrorGetCode(), c.error);
  }
}

// QA_StreamPutData queues whole frames only. A 16-bit stereo frame is 4 bytes, so 6 bytes queue 4
// and 3 bytes queue 0. An 8-bit stereo frame is 2 bytes, so 5 give 4. A float mono frame is 4
// bytes, so 10 give 8. A 6-channel float frame is 24 bytes, so 48 give 48. The end mark in bit 31
// is not counted as length.
TEST(PushStream, PutDataByteArithmetic) {
  struct Case {
    const char* name;
    uint32_t flags;
    uint32_t channels;
    uint32_t bytes;  // with data; bit 31 may mark the end
    int result;      // bytes queued afterwards, or -1
    int error;
  };
  const Case cases[] = {
      {"16-bit stereo, 6 bytes queue one frame", 0, 2, 6, 4, 0},
      {"16-bit stereo, 3 bytes are below a frame", 0, 2, 3, 0, 0},
      {"8-bit stereo, 5 bytes", TONIX_SAMPLE_8BITS, 2, 5, 4, 0},
      {"float mono, 10 bytes", TONIX_SAMPLE_FLOAT, 1, 10, 8, 0},
      {"float 6 channels, 48 bytes", TONIX_SAMPLE_FLOAT, 6, 48, 48, 0},
      {"16-bit mono with the end mark", 0, 1, 4 | TONIX_STREAMPROC_END, 4, 0},
  };
  // 64 bytes cover the largest count in the cases, 48.
  std::vector<unsigned char> data(64, 0x10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t stream = QA_StreamCreate(44100, c.channels, c.flags, STREAMPROC_PUSH, nullptr);
    EXPECT_EQ(QA_StreamPutData(stream, data.data(), c.bytes), c.result);
    EXPECT_EQ(QA_ErrorGetCode(), c.error);
    EXPECT_EQ(QA_StreamPutData(stream, nullptr, 0), c.result);  // a query changes nothing
  }
}

TEST(PushStream, EndMarkRefusesFurtherData) {
  uint32_t stream = QA_StreamCreate(44100, 2, 0, STREAMPROC_PUSH, nullptr);
  int16_t frame[2] = {1, 2};
  ASSERT_EQ(QA_StreamPutData(stream, frame, 4), 4);
  EXPECT_EQ(QA_StreamPutData(stream, nullptr, TONIX_STREAMPROC_END), 4);
  EXPECT_EQ(QA_StreamPutData(stream, frame, 4), -1);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ENDED);
  EXPECT_EQ(QA_StreamPutData(stream, nullptr, 0), 4);
  EXPECT_EQ(QA_ErrorGetCode(), 0);
}

// At 8000 Hz, a 16-bit stereo frame is 4 bytes. Six seconds are 8000 * 6 * 2 samples * 2 bytes =
// 192000 bytes. The call fails with TONIX_ERROR_MEM, yet the queue keeps 8000 * 5 * 4 = 160000
// bytes.
TEST(PushStream, SixSecondsIntoFiveLeavesFive) {
  uint32_t stream = QA_StreamCreate(8000, 2, 0, STREAMPROC_PUSH, nullptr);
  std::vector<int16_t> six_seconds(8000 * 6 * 2, 100);
  EXPECT_EQ(QA_StreamPutData(stream, six_seconds.data(), static_cast<uint32_t>(six_seconds.size() * 2)), -1);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_MEM);
  EXPECT_EQ(QA_StreamPutData(stream, nullptr, 0), 8000 * 5 * 4);
}

// A stream channel built directly through create_channel with a PushSource is expected to refuse
// QA_StreamPutData with TONIX_ERROR_NOTAVAIL. A handle that names no channel fails with
// TONIX_ERROR_HANDLE instead.
TEST(PushStream, OtherKindsAndUnknownHandles) {
  auto created = create_channel(ChannelKind::kStream, 44100, 2, 0, std::make_unique<PushSource>());
  ASSERT_TRUE(created);
  EXPECT_EQ(QA_StreamPutData((*created)->handle(), nullptr, 0), -1);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOTAVAIL);
  EXPECT_EQ(QA_StreamPutData(0x7777777, nullptr, 0), -1);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_HANDLE);
}

// Reads a decoding push stream through its source operation.
std::vector<float> read_source(uint32_t handle, int64_t frames, bool* ended) {
  // The buffer is sized for the request, source->read returns the frames it delivered, and the
  // vector is cut to that count times the channel count.
  auto channel = test_hooks::channel(handle);
  std::vector<float> out(static_cast<size_t>(frames * channel->channel_count));
  int64_t got = channel->source->read(*channel, out.data(), frames, ended);
  out.resize(static_cast<size_t>(got * channel->channel_count));
  return out;
}

// Signed 16-bit words map through division by 32768: -32768 gives -1, 16384 gives 0.5 and 32767
// gives 32767/32768. Asking for 10 frames when 4 are queued yields the 4.
TEST(PushStream, SamplesAreConvertedToFloat) {
  uint32_t sixteen = QA_StreamCreate(44100, 1, TONIX_STREAM_DECODE, STREAMPROC_PUSH, nullptr);
  const int16_t words[] = {-32768, 16384, 0, 32767};
  ASSERT_EQ(QA_StreamPutData(sixteen, words, sizeof words), 8);
  // ended starts true so the test can see the read clear it when no end mark was given.
  bool ended = true;
  EXPECT_EQ(read_source(sixteen, 10, &ended), (std::vector<float>{-1.0f, 0.5f, 0.0f, 32767 / 32768.0f}));
  EXPECT_FALSE(ended);

  // Unsigned 8-bit bytes centre on 128: 0 gives -1, 128 gives 0 and 255 gives 127/128.
  uint32_t eight = QA_StreamCreate(44100, 1, TONIX_SAMPLE_8BITS | TONIX_STREAM_DECODE, STREAMPROC_PUSH, nullptr);
  const uint8_t bytes[] = {0, 128, 255};
  ASSERT_EQ(QA_StreamPutData(eight, bytes, 3 | TONIX_STREAMPROC_END), 3);
  EXPECT_EQ(read_source(eight, 2, &ended), (std::vector<float>{-1.0f, 0.0f}));
  // The end mark is reported only by the read that takes the last queued frame. That read also
  // leaves the channel stopped.
  EXPECT_FALSE(ended);
  EXPECT_EQ(read_source(eight, 2, &ended), (std::vector<float>{127 / 128.0f}));
  EXPECT_TRUE(ended);
  EXPECT_EQ(QA_ChannelIsActive(eight), TONIX_ACTIVE_STOPPED);
}

// The dummy procedure accepts data and the end mark, and reports 8 bytes queued. Even so, its
// source delivers no frames and never sets ended.
TEST(PushStream, DummyStreamYieldsNothingAndNeverEnds) {
  uint32_t stream = QA_StreamCreate(44100, 2, TONIX_SAMPLE_FLOAT | TONIX_STREAM_DECODE, STREAMPROC_DUMMY, nullptr);
  float frame[2] = {0.5f, 0.5f};
  ASSERT_EQ(QA_StreamPutData(stream, frame, 8 | TONIX_STREAMPROC_END), 8);
  bool ended = true;
  EXPECT_TRUE(read_source(stream, 4, &ended).empty());
  EXPECT_FALSE(ended);
  EXPECT_EQ(QA_ChannelIsActive(stream), TONIX_ACTIVE_PLAYING);  // ended mark, frames still queued
}

}  // namespace
}  // namespace qa::testing
