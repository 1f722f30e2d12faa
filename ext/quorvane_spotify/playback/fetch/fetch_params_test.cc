/*
 * Checks the error table, the status-code error's text, the shared defaults and the float
 * conversions against fixed values. Each error case is traced with its text, so a failing row
 * names itself. The conversion cases cover negative numbers, zero, NaN and both sides of the 2^64
 * saturation edge.
 */
#include "playback/fetch/fetch_params.h"

#include <gtest/gtest.h>

#include <limits>

namespace qs {
namespace {

struct FetchErrorCase {
  AudioFetchError error;
  const char* text;
  const char* diagnostic;
  ErrorKind kind;
};

// Every code except kStatusCode, which needs a status and is tested separately; `diagnostic` is
// the variant name from the table.
const FetchErrorCase kFetchErrorCases[] = {
    {AudioFetchError::kChannel, "other end of channel disconnected", "Channel", ErrorKind::kAborted},
    {AudioFetchError::kHeader, "required header not found", "Header", ErrorKind::kUnavailable},
    {AudioFetchError::kNoData, "streamer received no data", "NoData", ErrorKind::kUnavailable},
    {AudioFetchError::kOutput, "no output available", "Output", ErrorKind::kAborted},
    {AudioFetchError::kWaitTimeout, "wait timeout exceeded", "WaitTimeout", ErrorKind::kDeadlineExceeded},
};

TEST(AudioFetchError, HasItsTextAndKind) {
  for (const FetchErrorCase& c : kFetchErrorCases) {
    SCOPED_TRACE(c.text);
    // The case's enum value is looked up through the same table that production code uses, so this
    // compares the table against an independent copy.
    const Error error = audio_fetch_error(c.error);
    EXPECT_EQ(error.error().text(), c.text);
    EXPECT_EQ(error.error().diagnostic(), c.diagnostic);
    EXPECT_EQ(error.kind(), c.kind);
  }
}

TEST(AudioFetchError, NamesTheStatus) {
  const Error not_found = audio_fetch_status_error(404);
  EXPECT_EQ(not_found.error().text(), "invalid status code 404 Not Found");
  EXPECT_EQ(not_found.error().diagnostic(), "StatusCode(404)");
  EXPECT_EQ(not_found.kind(), ErrorKind::kFailedPrecondition);
  // 599 has no reason phrase, so the placeholder follows the number.
  EXPECT_EQ(audio_fetch_status_error(599).error().text(), "invalid status code 599 <unknown status code>");
}

TEST(AudioFetchParams, HoldsTheDefaultsOnce) {
  const AudioFetchParams& params = AudioFetchParams::get();
  // Both calls return the same address: get hands out one static instance, not a fresh copy.
  EXPECT_EQ(&params, &AudioFetchParams::get());
  EXPECT_EQ(params.initial_ping_estimate, std::chrono::milliseconds(500));
  EXPECT_EQ(params.maximum_ping, std::chrono::milliseconds(1500));
  EXPECT_EQ(params.playback_read_ahead, std::chrono::seconds(5));
  EXPECT_EQ(params.download_timeout, std::chrono::seconds(8));
  EXPECT_EQ(params.first_response_timeout, std::chrono::seconds(10));
  EXPECT_EQ(params.hedge_delay, std::chrono::seconds(1));
  EXPECT_EQ(params.minimum_request_size, 65536u);
  EXPECT_EQ(params.minimum_throughput, 8192u);
  EXPECT_EQ(params.prefetch_factor, 4.0f);
}

TEST(FetchArithmetic, ConvertsWithSaturation) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // 1.8e19f lies below 2^64 (about 1.845e19), so it converts to the exact integer value of that
  // float; 1.9e19f and infinity lie above and saturate.
  const struct {
    float value;
    std::uint64_t count;
  } cases[] = {
      {-1.0f, 0},
      {0.0f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {80000.5f, 80000},
      {1.8e19f, 18000000404716257280ull},
      {1.9e19f, kMax},
      {std::numeric_limits<float>::infinity(), kMax},
  };
  // The input is streamed into the failure message, so a failing case shows its value.
  for (const auto& c : cases) EXPECT_EQ(saturating_u64(c.value), c.count) << c.value;
  // Both durations are exact in a float, so exact equality holds: 1500 ms is 1 + 0.5.
  EXPECT_EQ(seconds_f32(std::chrono::milliseconds(1500)), 1.5f);
  EXPECT_EQ(seconds_f32(std::chrono::seconds(5)), 5.0f);
}

}  // namespace
}  // namespace qs
