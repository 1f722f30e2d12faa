// The run of failed range requests of one streamed file, and what it allows:
// a re-request after a wait that doubles with every failure in a row, until
// the file's download gives up.
//
//   RequestFailures failures;                  // one per file
//   failures.record_progress();                // a request brought bytes
//   std::optional<nanoseconds> wait = failures.record_failure(started, now, params);
//   if (!wait) ...                             // give the download up
//
// Threading: a plain value; a file's is guarded by its status lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "playback/fetch/fetch_params.h"

namespace qs {

class RequestFailures {
 public:
  using Clock = std::chrono::steady_clock;

  // Bytes arrived: the run of failures is over.
  void record_progress() { count_ = 0; }
  // A request that began at `started` failed at `now`. Gives how long to
  // wait before its bytes may be asked for again, or nothing once the run
  // has reached the file's limits in count or in time.
  std::optional<std::chrono::nanoseconds> record_failure(Clock::time_point started, Clock::time_point now,
                                                         const AudioFetchParams& params);

  // Failures in the current run.
  std::uint32_t count() const { return count_; }
  // Since the first failed request of the current run began.
  Clock::duration failing_for(Clock::time_point now) const { return now - since_; }

 private:
  std::uint32_t count_ = 0;
  Clock::time_point since_{};
};

}  // namespace qs
