// Output devices on the null backend (QUORVANE_AUDIO_NULL is set for every test).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <cstring>
#include <string>

#include "src/devices/devices.h"
#include "tests/engine_fixture.h"

namespace qa::testing {
namespace {

// Device -1 selects device 1, and a frequency of 0 opens it at 48000 Hz.
TEST(Devices, DefaultDeviceOpensAt48000) {
  ASSERT_EQ(QA_Init(-1, 0, 0, nullptr, nullptr), 1);
  EXPECT_EQ(QA_GetDevice(), 1);
  QA_DeviceInfo info{};
  ASSERT_EQ(QA_GetDeviceInfo(1, &info), 1);
  EXPECT_STREQ(info.name, "Default");
  EXPECT_STREQ(info.driver, "default");
  EXPECT_EQ(info.flags, 7u);
  QA_Info record{};
  ASSERT_EQ(QA_GetInfo(&record), 1);
  EXPECT_EQ(record.freq, 48000u);
  EXPECT_EQ(record.speakers, 2u);
  EXPECT_EQ(record.minrate, 8000u);
  EXPECT_EQ(record.maxrate, 192000u);
  EXPECT_EQ(record.minbuf, 10u);
  EXPECT_EQ(record.latency, 20u);
  EXPECT_EQ(record.flags, 0u);
}

// Initialising device 1 a second time fails with TONIX_ERROR_ALREADY yet still makes it current.
// GetInfo then reports device 1's own 44100, not device 0's 22050, so each open device keeps its
// own rate.
TEST(Devices, SecondInitOfAnOpenNumberFailsButMakesItCurrent) {
  ASSERT_EQ(QA_Init(1, 44100, 0, nullptr, nullptr), 1);
  ASSERT_EQ(QA_Init(0, 22050, 0, nullptr, nullptr), 1);
  EXPECT_EQ(QA_GetDevice(), 0);
  EXPECT_EQ(QA_Init(1, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ALREADY);
  EXPECT_EQ(QA_GetDevice(), 1);
  QA_Info record{};
  ASSERT_EQ(QA_GetInfo(&record), 1);
  EXPECT_EQ(record.freq, 44100u);
}

TEST(Devices, InitRefusesNumbersOutsideTheSlots) {
  // -1 selects the default, so the refused negatives start at -2, and every number from 64 up is
  // refused. No device gets opened, so the current device stays -1.
  for (int device : {-2, -100, 64, 1000}) {
    SCOPED_TRACE(device);
    EXPECT_EQ(QA_Init(device, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_DEVICE);
  }
  EXPECT_EQ(QA_GetDevice(), -1);
}

TEST(Devices, NullEnvironmentStandsInForEveryDevice) {
  // Device 2 is not listed in DeviceInfoTable, yet with QUORVANE_AUDIO_NULL set, Init accepts slot
  // 5 and makes it current.
  EXPECT_EQ(QA_Init(5, 0, 0, nullptr, nullptr), 1);
  EXPECT_EQ(QA_GetDevice(), 5);
}

TEST(Devices, NullEnvironmentValues) {
  struct Case {
    const char* value;  // nullptr: unset
    bool set;
  };
  // Unset, empty, "0" and "0yes" all read as off, while "1" and "yes" read as on. A leading 0
  // therefore turns the setting off even when text follows it.
  const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"0yes", false}, {"1", true}, {"yes", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      setenv("QUORVANE_AUDIO_NULL", c.value, 1);
    } else {
      unsetenv("QUORVANE_AUDIO_NULL");
    }
    EXPECT_EQ(Devices::null_requested(), c.set);
  }
  // setenv changes the whole process, so the value every other test expects is put back here.
  setenv("QUORVANE_AUDIO_NULL", "1", 1);
}

// Free closes the current device and makes the lowest-numbered open one current. After the last
// close, GetDevice answers -1 and sets TONIX_ERROR_INIT, and a further Free fails with the same
// code.
TEST(Devices, FreeClosesTheCurrentAndFallsBackToTheLowestOpen) {
  ASSERT_EQ(QA_Init(1, 0, 0, nullptr, nullptr), 1);
  ASSERT_EQ(QA_Init(3, 0, 0, nullptr, nullptr), 1);
  EXPECT_EQ(QA_GetDevice(), 3);
  ASSERT_EQ(QA_Free(), 1);
  EXPECT_EQ(QA_GetDevice(), 1);
  ASSERT_EQ(QA_Free(), 1);
  EXPECT_EQ(QA_GetDevice(), -1);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_INIT);
  EXPECT_EQ(QA_Free(), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_INIT);
}

// With no device open, every export here fails with TONIX_ERROR_INIT. This includes SetDevice(64),
// which is out of range, so the open-device check comes first.
TEST(Devices, ExportsThatNeedAnOpenDevice) {
  QA_Info record{};
  EXPECT_EQ(QA_GetInfo(&record), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_INIT);
  EXPECT_EQ(QA_Start(), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_INIT);
  EXPECT_EQ(QA_Stop(), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_INIT);
  EXPECT_EQ(QA_SetDevice(2), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_INIT);
  EXPECT_EQ(QA_SetDevice(64), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_INIT);
  ASSERT_EQ(QA_Init(2, 0, 0, nullptr, nullptr), 1);
  ASSERT_EQ(QA_Init(0, 0, 0, nullptr, nullptr), 1);
  EXPECT_EQ(QA_SetDevice(2), 1);
  EXPECT_EQ(QA_GetDevice(), 2);
  // Once a device is open, a null info pointer is reported as TONIX_ERROR_ILLPARAM.
  EXPECT_EQ(QA_GetInfo(nullptr), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ILLPARAM);
}

TEST(Devices, DeviceInfoTable) {
  ASSERT_EQ(QA_Init(0, 0, 0, nullptr, nullptr), 1);
  struct Case {
    uint32_t device;
    int result;
    int error;
    const char* name;
    uint32_t flags;
  };
  // Device 1 reports flags 3 here, where it is not open, against 7 in DefaultDeviceOpensAt48000,
  // where it is. The flags therefore depend on whether the device is open.
  const Case cases[] = {
      {0, 1, 0, "No sound", 5},  {1, 1, 0, "Default", 3}, {2, 0, TONIX_ERROR_DEVICE, nullptr, 0},
      {64, 0, TONIX_ERROR_DEVICE, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    QA_DeviceInfo info{};
    EXPECT_EQ(QA_GetDeviceInfo(c.device, &info), c.result);
    EXPECT_EQ(QA_ErrorGetCode(), c.error);
    // Failing cases carry a null name, so their info fields are not compared.
    if (c.name) {
      EXPECT_STREQ(info.name, c.name);
      EXPECT_EQ(info.flags, c.flags);
    }
  }
  EXPECT_EQ(QA_GetDeviceInfo(0, nullptr), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ILLPARAM);
  QA_DeviceInfo info{};
  ASSERT_EQ(QA_GetDeviceInfo(0, &info), 1);
  EXPECT_STREQ(info.driver, "null");
}

TEST(Devices, MasterVolume) {
  // The volume starts at 1.0 without any Init. Values above 1, below 0 and NaN are refused and
  // leave the earlier 0.25 in place. The successful GetVolume resets the error to 0.
  EXPECT_EQ(QA_GetVolume(), 1.0f);
  EXPECT_EQ(QA_SetVolume(0.25f), 1);
  for (float bad : {1.5f, -0.1f, std::nanf("")}) {
    EXPECT_EQ(QA_SetVolume(bad), 0);
    EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ILLPARAM);
  }
  EXPECT_EQ(QA_GetVolume(), 0.25f);
  EXPECT_EQ(QA_ErrorGetCode(), 0);
}

// The timer mixes whole periods of rate / 100 frames, which is 480 at 48000 Hz, so waiting for 960
// frames waits for two periods.
TEST(Devices, TimerDeviceCallsTheMixCallback) {
  ASSERT_EQ(QA_Init(1, 48000, 0, nullptr, nullptr), 1);
  uint32_t stream = float_stream(48000, 2);
  put_constant(stream, 2, 4800, 0.5f);
  ASSERT_EQ(QA_ChannelPlay(stream, 0), 1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (position_of(stream) < 960 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(position_of(stream), 960);
  EXPECT_EQ(position_of(stream) % 480, 0);  // whole periods of rate / 100 frames
  ASSERT_EQ(QA_Stop(), 1);
  // After Stop, no further periods are mixed. The 40 ms wait spans four 10 ms periods, yet the
  // position must not move.
  int64_t frozen = position_of(stream);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(position_of(stream), frozen);
}

}  // namespace
}  // namespace qa::testing
