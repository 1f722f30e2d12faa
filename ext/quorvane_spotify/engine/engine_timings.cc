/*
 * Builds the engine's timings with every listed wait multiplied by one factor; the silence and
 * seek-end thresholds keep their defaults.
 */
#include "engine/engine_timings.h"

#include <algorithm>

namespace qs {

namespace {

std::chrono::milliseconds scale(std::chrono::milliseconds wait, double factor) {
  const auto scaled = static_cast<std::chrono::milliseconds::rep>(static_cast<double>(wait.count()) * factor);
  // The cast truncates, so small products fall to 0; the floor keeps each wait at least 1 ms (40
  // ms at factor 0.01 is 0.4, so 0, then 1).
  return std::chrono::milliseconds(std::max<std::chrono::milliseconds::rep>(scaled, 1));
}

}  // namespace

EngineTimings EngineTimings::scaled(double factor) {
  EngineTimings timings;
  for (std::chrono::milliseconds* wait :
       {&timings.reply_slice, &timings.reply_limit, &timings.request_limit, &timings.connect_limit,
        &timings.account_check_limit, &timings.account_check_poll, &timings.browser_login_limit,
        &timings.seek_read_hold}) {
    *wait = scale(*wait, factor);
  }
  return timings;
}

}  // namespace qs
