// Channel attributes and slides on push streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "tests/engine_fixture.h"

namespace qa::testing {
namespace {

// A real sleep, because slides advance on wall-clock time.
void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Runs every case on the same 22050 Hz stereo handle in order, so each case sees the state the
// earlier ones left. A rate of 0 reads back the channel's own rate. The CPU attribute accepts a
// set but reads back 0.
TEST(ChannelAttributes, SetAndGet) {
  uint32_t handle = push_stream(22050, 2, 0);
  struct Case {
    const char* name;
    uint32_t id;
    float value;
    int set_error;
    float read_back;  // when set succeeded
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"rate 50", TONIX_ATTRIB_FREQ, 50, TONIX_ERROR_ILLPARAM, 0},
      {"rate above the range", TONIX_ATTRIB_FREQ, 384001, TONIX_ERROR_ILLPARAM, 0},
      {"rate NaN", TONIX_ATTRIB_FREQ, nan, TONIX_ERROR_ILLPARAM, 0},
      {"rate 100", TONIX_ATTRIB_FREQ, 100, 0, 100},
      {"rate 0: the channel's own", TONIX_ATTRIB_FREQ, 0, 0, 22050},
      {"volume below 0", TONIX_ATTRIB_VOL, -0.1f, TONIX_ERROR_ILLPARAM, 0},
      {"volume NaN", TONIX_ATTRIB_VOL, nan, TONIX_ERROR_ILLPARAM, 0},
      {"volume 2.5", TONIX_ATTRIB_VOL, 2.5f, 0, 2.5f},
      {"pan 1.1", TONIX_ATTRIB_PAN, 1.1f, TONIX_ERROR_ILLPARAM, 0},
      {"pan -1", TONIX_ATTRIB_PAN, -1, 0, -1},
      {"cpu", TONIX_ATTRIB_CPU, 5, 0, 0},
      {"stored 13", TONIX_ATTRIB_BUFFER, 7, 0, 7},
      {"stored 30", 30, 1, 0, 1},
      {"id 31", 31, 1, TONIX_ERROR_ILLTYPE, 0},
      {"tempo option", TONIX_ATTRIB_TEMPO_OPTION_SEQUENCE_MS, 1, TONIX_ERROR_ILLTYPE, 0},
      {"tempo on a push stream", TONIX_ATTRIB_TEMPO, 10, TONIX_ERROR_ILLTYPE, 0},
      {"pitch on a push stream", TONIX_ATTRIB_TEMPO_PITCH, 1, TONIX_ERROR_ILLTYPE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The setter returns 1 or 0 and leaves the reason in QA_ErrorGetCode.
    EXPECT_EQ(QA_ChannelSetAttribute(handle, c.id, c.value), c.set_error == 0 ? 1 : 0);
    EXPECT_EQ(QA_ErrorGetCode(), c.set_error);
    if (c.set_error == 0) {
      // -99 is a sentinel: a getter that returned true without writing would show up here.
      float value = -99;
      EXPECT_TRUE(QA_ChannelGetAttribute(handle, c.id, &value));
      EXPECT_EQ(value, c.read_back);
    }
  }
  float value = 0;
  EXPECT_FALSE(QA_ChannelGetAttribute(handle, TONIX_ATTRIB_TEMPO_OPTION_SEQUENCE_MS, &value));
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ILLTYPE);
  // A null output pointer fails with ILLPARAM even for a valid attribute.
  EXPECT_FALSE(QA_ChannelGetAttribute(handle, TONIX_ATTRIB_VOL, nullptr));
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ILLPARAM);
  // Tempo ids read their fields on any kind; the tempo rate falls back to the channel's.
  EXPECT_TRUE(QA_ChannelGetAttribute(handle, TONIX_ATTRIB_TEMPO_FREQ, &value));
  EXPECT_EQ(value, 22050.0f);
  // 3D is not available on this channel, and QA_Apply3D fails too; both report NOTAVAIL even with
  // null arguments.
  EXPECT_FALSE(QA_ChannelSet3DPosition(handle, nullptr, nullptr, nullptr));
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOTAVAIL);
  EXPECT_FALSE(QA_Apply3D());
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOTAVAIL);
}

// A volume slide to -1 is expected to fade the channel and then stop it. Attribute 0 reads -1
// while that slide runs and 0 once it has ended. IsSliding with 0 reports whether any slide runs.
TEST(ChannelSlides, VolumeSlideToNegativeStopsTheChannel) {
  // On a manual device the mix runs only when render_device is called.
  open_manual_device(1);
  uint32_t handle = push_stream(48000, 2, TONIX_SAMPLE_FLOAT);
  put_constant(handle, 2, 48000, 0.5f);
  ASSERT_TRUE(QA_ChannelPlay(handle, 0));
  ASSERT_TRUE(QA_ChannelSlideAttribute(handle, TONIX_ATTRIB_VOL, -1, 100));
  float marker = 0;
  ASSERT_TRUE(QA_ChannelGetAttribute(handle, 0, &marker));
  EXPECT_EQ(marker, -1.0f);
  EXPECT_TRUE(QA_ChannelIsSliding(handle, TONIX_ATTRIB_VOL));
  EXPECT_TRUE(QA_ChannelIsSliding(handle, 0));
  EXPECT_FALSE(QA_ChannelIsSliding(handle, TONIX_ATTRIB_PAN));
  // Outlasts the 100 ms slide, but only the next render applies its end.
  sleep_ms(150);
  test_hooks::render_device(1, 480);  // the mix callback ends the slide and stops the channel
  EXPECT_EQ(QA_ChannelIsActive(handle), TONIX_ACTIVE_STOPPED);
  float volume = 1;
  ASSERT_TRUE(QA_ChannelGetAttribute(handle, TONIX_ATTRIB_VOL, &volume));
  EXPECT_EQ(volume, 0.0f);
  ASSERT_TRUE(QA_ChannelGetAttribute(handle, 0, &marker));
  EXPECT_EQ(marker, 0.0f);
  EXPECT_FALSE(QA_ChannelIsSliding(handle, 0));
}

// Slides run on wall-clock time, so the value read is bracketed between the shape at the least and
// the greatest elapsed time the slide can have seen.
TEST(ChannelSlides, ShapesAndRules) {
  uint32_t handle = push_stream(22050, 2, 0);
  struct Case {
    const char* name;
    uint32_t id;
    float start, target;
    bool logarithmic;  // the shape expected
  };
  const Case cases[] = {
      {"linear volume", TONIX_ATTRIB_VOL, 0.0f, 1.0f, false},
      {"logarithmic from 0 is linear", TONIX_ATTRIB_VOL | TONIX_SLIDE_LOG, 0.0f, 1.0f, false},
      {"logarithmic volume", TONIX_ATTRIB_VOL | TONIX_SLIDE_LOG, 0.01f, 1.0f, true},
      {"pan", TONIX_ATTRIB_PAN, -1.0f, 1.0f, false},
  };
  using Clock = std::chrono::steady_clock;
  constexpr double kDuration = 0.4;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Strips the log flag to get the plain id for set and get.
    const uint32_t attribute = c.id & ~TONIX_SLIDE_LOG;
    ASSERT_TRUE(QA_ChannelSetAttribute(handle, attribute, c.start));
    auto before_start = Clock::now();
    ASSERT_TRUE(QA_ChannelSlideAttribute(handle, c.id, c.target, static_cast<uint32_t>(kDuration * 1000)));
    auto after_start = Clock::now();
    sleep_ms(200);
    auto before_read = Clock::now();
    float value = 0;
    ASSERT_TRUE(QA_ChannelGetAttribute(handle, attribute, &value));
    auto after_read = Clock::now();
    // The slide's own time lies between these bounds, whatever the scheduler did.
    auto fraction = [&](Clock::duration elapsed) {
      return std::clamp(std::chrono::duration<double>(elapsed).count() / kDuration, 0.0, 1.0);
    };
    auto shape = [&](double t) {
      // Logarithmic is start × (target/start)^t; from 0.01 to 1.0 at t = 0.5 it gives 0.1, where
      // linear gives 0.505. The case starting from 0 expects the linear shape.
      return c.logarithmic ? c.start * std::pow(c.target / c.start, t) : c.start + (c.target - c.start) * t;
    };
    // Both bounds assume a rising shape, which holds for every case here. The 1e-4 margin absorbs
    // float rounding.
    EXPECT_GE(value, shape(fraction(before_read - after_start)) - 1e-4);
    EXPECT_LE(value, shape(fraction(after_read - before_start)) + 1e-4);
    // Setting the attribute cancels its slide.
    ASSERT_TRUE(QA_ChannelSetAttribute(handle, attribute, c.start));
    EXPECT_FALSE(QA_ChannelIsSliding(handle, attribute));
  }
  // The rate slide starts from the channel's rate; a duration of 0 applies at once.
  ASSERT_TRUE(QA_ChannelSlideAttribute(handle, TONIX_ATTRIB_FREQ, 44100, 0));
  float rate = 0;
  ASSERT_TRUE(QA_ChannelGetAttribute(handle, TONIX_ATTRIB_FREQ, &rate));
  EXPECT_EQ(rate, 44100.0f);
  EXPECT_FALSE(QA_ChannelIsSliding(handle, 0));
  // BUFFER can be set but not slid, so the slide fails with ILLTYPE.
  EXPECT_FALSE(QA_ChannelSlideAttribute(handle, TONIX_ATTRIB_BUFFER, 1, 100));
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ILLTYPE);
  // A 1 s slide is still running when the checks below run.
  ASSERT_TRUE(QA_ChannelSlideAttribute(handle, TONIX_ATTRIB_VOL, 0.5f, 1000));
  // A query carrying the log flag, or naming an attribute that isn't sliding, returns false
  // without setting an error.
  EXPECT_FALSE(QA_ChannelIsSliding(handle, TONIX_ATTRIB_VOL | TONIX_SLIDE_LOG));
  EXPECT_FALSE(QA_ChannelIsSliding(handle, TONIX_ATTRIB_BUFFER));
  EXPECT_EQ(QA_ErrorGetCode(), 0);
}

}  // namespace
}  // namespace qa::testing
