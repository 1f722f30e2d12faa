/*
 * Each member takes the single mutex; InFlight raises a per-path count in its constructor and
 * lowers it in its destructor.
 */
#include "scripted_answers.h"

#include <algorithm>
#include <utility>

namespace quorvane::testing {

void ScriptedAnswers::enqueue(ScriptedResponse response) {
  MutexLock lock(mutex_);
  queue_.push_back(std::move(response));
}

void ScriptedAnswers::set_handler(Handler handler) {
  MutexLock lock(mutex_);
  handler_ = std::move(handler);
}

void ScriptedAnswers::record(const RecordedRequest& request) {
  MutexLock lock(mutex_);
  records_.push_back(request);
}

// Queued responses are used first, oldest first; the handler is copied under the lock and called
// after the lock is released, so a handler that calls back into this object does not deadlock.
ScriptedResponse ScriptedAnswers::answer(const RecordedRequest& request) {
  Handler handler;
  {
    MutexLock lock(mutex_);
    if (!queue_.empty()) {
      ScriptedResponse next = std::move(queue_.front());
      queue_.pop_front();
      return next;
    }
    handler = handler_;
  }
  if (handler) return handler(request);
  ScriptedResponse missing;
  missing.status = 404;
  missing.reason = "Not Found";
  return missing;
}

void ScriptedAnswers::count_connection() {
  MutexLock lock(mutex_);
  ++connections_;
}

std::vector<RecordedRequest> ScriptedAnswers::requests() const {
  MutexLock lock(mutex_);
  return records_;
}

std::size_t ScriptedAnswers::request_count() const {
  MutexLock lock(mutex_);
  return records_.size();
}

std::size_t ScriptedAnswers::connection_count() const {
  MutexLock lock(mutex_);
  return connections_;
}

std::size_t ScriptedAnswers::peak_in_flight(std::string_view path) const {
  MutexLock lock(mutex_);
  // Lookup by string_view without building a string works because the map compares with
  // std::less<>.
  auto found = in_flight_.find(path);
  return found == in_flight_.end() ? 0 : found->second.peak;
}

std::size_t ScriptedAnswers::in_flight(std::string_view path) const {
  MutexLock lock(mutex_);
  auto found = in_flight_.find(path);
  return found == in_flight_.end() ? 0 : found->second.now;
}

ScriptedAnswers::InFlight::InFlight(ScriptedAnswers& answers, std::string_view target)
    : answers_(answers), path_(target.substr(0, target.find('?'))) {
  MutexLock lock(answers_.mutex_);
  InFlightCount& count = answers_.in_flight_[path_];
  // now is incremented before the max, so going from 1 to 2 in flight sets the peak to 2; the peak
  // never falls.
  count.peak = std::max(count.peak, ++count.now);
}

ScriptedAnswers::InFlight::~InFlight() {
  MutexLock lock(answers_.mutex_);
  // The entry exists from the constructor; entries are never erased, so the peak remains readable
  // after now returns to 0.
  --answers_.in_flight_[path_].now;
}

}  // namespace quorvane::testing
