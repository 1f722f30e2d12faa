#include "playback/fetch/request_failures.h"

#include <gtest/gtest.h>

#include <vector>

namespace qs {
namespace {

using namespace std::chrono_literals;
using Clock = LastTry::Clock;
using std::chrono::nanoseconds;

struct LastTryCase {
  const char* name;
  nanoseconds wait;             // the back-off's own
  nanoseconds sent_before;      // the try that failed went out this long before the reader's limit
  nanoseconds failed_before;    // and failed this long before it
  nanoseconds first_byte_time;  // the file's estimate
  nanoseconds expected;
};

const LastTryCase kLastTryCases[] = {
    {"an instant link: 250 ms before the limit", 2s, 1s, 1s, 0ms, 750ms},
    {"a fast link: still 250 ms", 2s, 1s, 1s, 50ms, 750ms},
    {"no sample yet, 0.5 s: a second before the limit", 2s, 1500ms, 1500ms, 500ms, 500ms},
    {"answers 500 ms late: a second before the limit", 2s, 3s, 2500ms, 500ms, 1500ms},
    {"answers 500 ms late, failed 1.5 s before the limit", 2s, 2s, 1500ms, 500ms, 500ms},
    {"a wait that ends before the last try keeps its length", 400ms, 3500ms, 3s, 500ms, 400ms},
    // After the point, a try whose answer can still arrive.
    {"the try before the point, answered after it: at once", 2s, 1500ms, 800ms, 500ms, 0ms},
    {"the try at the point failed: once more 250 ms before the limit", 2s, 900ms, 900ms, 500ms, 650ms},
    {"the try at the point of an instant link failed: none later", 2s, 250ms, 250ms, 1ms, 2s},
    {"the limit within a first byte: its wait", 2s, 1500ms, 400ms, 500ms, 2s},
    {"no wait to cut short", 0ms, 1500ms, 800ms, 500ms, 0ms},
};

// The tries before a waiting reader's limit leave room for their answers.
TEST(LastTry, ComeEarlyEnoughForTheirAnswers) {
  for (const LastTryCase& c : kLastTryCases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point deadline = Clock::time_point{} + 100s;
    LastTry last_try;
    EXPECT_EQ(last_try.wait(c.wait, deadline - c.sent_before, deadline - c.failed_before, deadline,
                            c.first_byte_time, AudioFetchParams::get()),
              c.expected);
  }
}

// Each extra try after the last-try point comes once for a reader's limit:
// at once after a late answer, then 250 ms before the limit; a later failure
// waits its back-off, until a limit of its own.
TEST(LastTry, MakesEachExtraTryOnceForALimit) {
  const Clock::time_point deadline = Clock::time_point{} + 100s;
  const AudioFetchParams& params = AudioFetchParams::get();
  LastTry last_try;
  EXPECT_EQ(last_try.wait(2s, deadline - 1500ms, deadline - 900ms, deadline, 500ms, params), 0ms);
  EXPECT_EQ(last_try.wait(2s, deadline - 900ms, deadline - 900ms, deadline, 500ms, params), 650ms);
  EXPECT_EQ(last_try.wait(2s, deadline - 500ms, deadline - 500ms + 1ms, deadline, 400ms, params), 2s);
  EXPECT_EQ(last_try.wait(2s, deadline + 4s, deadline + 5s, deadline + 6s, 500ms, params), 0ms);
}

}  // namespace
}  // namespace qs
