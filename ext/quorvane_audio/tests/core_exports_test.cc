// Handles, the error code, options, versions and the exports not offered yet.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "src/core/options.h"
#include "src/core/text_conversion.h"
#include "tests/engine_fixture.h"

namespace qa::testing {
namespace {

// Creates a 44100 Hz stereo push stream with no flags. Every handle test allocates through it, so
// the handles it returns depend only on the engine's handle counter.
uint32_t new_stream() { return QA_StreamCreate(44100, 2, 0, STREAMPROC_PUSH, nullptr); }

// Each test starts with a fresh counter, so the first two creates get 0x10001 and 0x10002.
TEST(Handles, FirstHandlesOfAFreshProcessAreConsecutive) {
  // Playing 0x10001 before it exists fails with TONIX_ERROR_HANDLE and does not use up that
  // handle. The successful creates below then clear the code back to 0.
  EXPECT_EQ(QA_ChannelPlay(0x10001, 0), 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_HANDLE);
  EXPECT_EQ(new_stream(), 0x10001u);
  EXPECT_EQ(new_stream(), 0x10002u);
  EXPECT_EQ(QA_ErrorGetCode(), 0);
}

TEST(Handles, CounterWrapsToTheFirstHandle) {
  // Puts the counter at the top of the 32-bit range. The next create takes 0xFFFFFFFF, and the one
  // after wraps to 0x10001, never to 0.
  test_hooks::set_next_handle(0xFFFFFFFFu);
  EXPECT_EQ(new_stream(), 0xFFFFFFFFu);
  EXPECT_EQ(new_stream(), 0x10001u);
}

TEST(Handles, WrapSkipsHandlesStillInUse) {
  uint32_t first = new_stream();
  ASSERT_EQ(first, 0x10001u);
  test_hooks::set_next_handle(0xFFFFFFFFu);
  EXPECT_EQ(new_stream(), 0xFFFFFFFFu);
  EXPECT_EQ(new_stream(), 0x10002u);  // 0x10001 is live
  ASSERT_EQ(QA_StreamFree(first), 1);
  test_hooks::set_next_handle(0xFFFFFFFFu - 0);
  EXPECT_EQ(new_stream(), 0x10001u);  // 0xFFFFFFFF is live, 0x10001 free again
}

TEST(Handles, FreedHandleFailsWhileAHeldReferenceStaysUsable) {
  uint32_t handle = new_stream();
  // The hook returns a reference to the record that outlives QA_StreamFree. The handle stops
  // resolving at once, but the record's fields stay readable through this reference.
  auto held = test_hooks::channel(handle);
  ASSERT_TRUE(held);
  ASSERT_EQ(QA_StreamFree(handle), 1);
  EXPECT_EQ(QA_ChannelIsActive(handle), 0u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_HANDLE);
  // Putting data on a freed handle answers -1, not 0.
  EXPECT_EQ(QA_StreamPutData(handle, nullptr, 0), -1);
  // The record lives on for its last holder (AddressSanitizer checks the reads).
  EXPECT_EQ(held->channel_count, 2);
  // The free sets the destroying flag, so a remaining holder can see that the record is on its way
  // out.
  EXPECT_TRUE(held->destroying.load());
  EXPECT_EQ(held->ring_buffer()->available(), 0);
}

// The cases share engine state and run in order. "get 11" reads back what "set 11" stored, so
// reordering them breaks the table.
TEST(Options, TableOfCases) {
  struct Case {
    const char* name;
    std::function<uint64_t()> call;
    uint64_t result;
    int error;
  };
  // Option numbers 64 and 0x20000 fail with TONIX_ERROR_ILLPARAM, and GetConfig reports that
  // failure as 0xFFFFFFFF. Option 63 is accepted and reads 0 when it was never set.
  const Case cases[] = {
      {"get 64", [] { return QA_GetConfig(64); }, 0xFFFFFFFFu, TONIX_ERROR_ILLPARAM},
      {"get 63 fresh", [] { return QA_GetConfig(63); }, 0, 0},
      {"set 0x20000", [] { return QA_SetConfig(0x20000, 0); }, 0, TONIX_ERROR_ILLPARAM},
      {"set 11", [] { return QA_SetConfig(11, 1234); }, 1, 0},
      {"get 11", [] { return QA_GetConfig(11); }, 1234, 0},
      {"set ptr 16 NULL", [] { return QA_SetConfigPtr(16, nullptr); }, 1, 0},
      {"set ptr 64", [] { return QA_SetConfigPtr(64, "x"); }, 0, TONIX_ERROR_ILLPARAM},
      {"plugin", [] { return QA_PluginLoad("x", 0); }, 1, 0},
      {"fx version", [] { return QA_FX_GetVersion(); }, 0x00010000u, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.result);
    // The code is checked after every call, so each success must reset it to 0 rather than leave
    // the previous case's error behind.
    EXPECT_EQ(QA_ErrorGetCode(), c.error);
  }
}

TEST(Options, TextOptionIsCopiedAndCleared) {
  ASSERT_EQ(QA_SetConfigPtr(16, "agent/1"), 1);
  EXPECT_EQ(text_option(16), "agent/1");
  // Setting nullptr clears the option to an empty string rather than failing.
  ASSERT_EQ(QA_SetConfigPtr(16, nullptr), 1);
  EXPECT_EQ(text_option(16), "");
}

// QA_GetVersion succeeds without touching the error code, so the ILLPARAM left by GetConfig(99) is
// still there after it.
TEST(Version, GetVersionLeavesTheErrorCode) {
  EXPECT_EQ(QA_GetConfig(99), 0xFFFFFFFFu);
  EXPECT_EQ(QA_GetVersion(), 0x00010000u);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ILLPARAM);
}

TEST(Version, ErrorCodeIsPerThread) {
  EXPECT_EQ(QA_GetConfig(99), 0xFFFFFFFFu);
  int other = -1;
  // The new thread sees 0 although this thread holds ILLPARAM. The join comes before the read of
  // other, so the lambda's write is visible.
  std::thread([&] { other = QA_ErrorGetCode(); }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_ILLPARAM);
}

// Each export returns its own failure value (0, or -1 for Mixer_ChannelGetData) and sets
// TONIX_ERROR_NOTAVAIL.
TEST(NotOfferedYet, AnswerTheirFailureValueWithError37) {
  struct Case {
    const char* name;
    std::function<bool()> failed;
  };
  const Case cases[] = {
      {"SampleCreate", [] { return QA_SampleCreate() == 0; }},
      {"Mixer_ChannelGetData", [] { return QA_Mixer_ChannelGetData() == -1; }},
      {"Split_StreamCreate", [] { return QA_Split_StreamCreate() == 0; }},
      {"Encode_Start", [] { return QA_Encode_Start() == 0; }},
      {"Apply3D", [] { return QA_Apply3D() == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.failed());
    EXPECT_EQ(QA_ErrorGetCode(), TONIX_ERROR_NOTAVAIL);
  }
}

// A valid surrogate pair becomes one four-byte sequence. A lone surrogate is not dropped: it is
// written as the three-byte form of its own code unit, so D800 gives ED A0 80, and the characters
// after it are kept.
TEST(TextConversion, Utf16ToUtf8) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  const Case cases[] = {
      {u"abc", "abc"},
      {u"\u00e9", "\xC3\xA9"},
      {u"\u20ac", "\xE2\x82\xAC"},
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},  // U+1F600 as a surrogate pair
      {u"\xD800", "\xED\xA0\x80"},            // lone high surrogate
      {u"\xDC00x", "\xED\xB0\x80x"},          // lone low surrogate
      {u"\xD800\xD800", "\xED\xA0\x80\xED\xA0\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_to_utf8(c.in.c_str()), c.out);
    // With TONIX_UNICODE, caller_text_to_utf8 gives the same bytes as utf16_to_utf8, wrapped in an
    // optional.
    EXPECT_EQ(*caller_text_to_utf8(c.in.c_str(), TONIX_UNICODE), c.out);
  }
  // Without TONIX_UNICODE the text is taken as UTF-8 and passed through unchanged. A null pointer
  // gives an empty optional, not an empty string.
  EXPECT_EQ(*caller_text_to_utf8("na\xC3\xAFve", 0), "na\xC3\xAFve");
  EXPECT_FALSE(caller_text_to_utf8(nullptr, TONIX_UNICODE).has_value());
}

}  // namespace
}  // namespace qa::testing
