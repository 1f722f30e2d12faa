// What a scripted test server answers and what it has seen, whatever protocol
// carries it: the queue of scripted responses and the handler, the record of
// every request and connection, and the requests of each path in flight.
//
// Threading: every member may be called from any thread; one lock guards all.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/mutex.h"
#include "fake_http_server.h"

namespace quorvane::testing {

class ScriptedAnswers {
 public:
  using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

  void enqueue(ScriptedResponse response);
  void set_handler(Handler handler);

  void record(const RecordedRequest& request);
  // The answer to a recorded request: the queue's next, else the handler's,
  // else "404 Not Found". The handler runs without the lock: it may call the
  // server.
  ScriptedResponse answer(const RecordedRequest& request);

  void count_connection();

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  std::size_t connection_count() const;
  std::size_t peak_in_flight(std::string_view path) const;
  std::size_t in_flight(std::string_view path) const;

  // Counts one request of a path (its target without the query) as in flight
  // for its lifetime.
  class InFlight {
   public:
    InFlight(ScriptedAnswers& answers, std::string_view target);
    ~InFlight();
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

   private:
    ScriptedAnswers& answers_;
    std::string path_;
  };

 private:
  struct InFlightCount {
    std::size_t now = 0;
    std::size_t peak = 0;
  };

  mutable Mutex mutex_;
  std::deque<ScriptedResponse> queue_ QUORVANE_GUARDED_BY(mutex_);
  Handler handler_ QUORVANE_GUARDED_BY(mutex_);
  std::vector<RecordedRequest> records_ QUORVANE_GUARDED_BY(mutex_);
  std::size_t connections_ QUORVANE_GUARDED_BY(mutex_) = 0;
  std::map<std::string, InFlightCount, std::less<>> in_flight_ QUORVANE_GUARDED_BY(mutex_);  // by path
};

}  // namespace quorvane::testing
