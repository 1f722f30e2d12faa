// Counts operations in flight and the most at once.
#pragma once

#include <atomic>

namespace qs::testkit {

class InFlight {
 public:
  // Held for the operation's duration.
  class Entry {
   public:
    explicit Entry(InFlight& counter) : counter_(counter) { counter_.enter(); }
    ~Entry() { --counter_.now_; }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   private:
    InFlight& counter_;
  };

  int now() const { return now_.load(); }
  int most() const { return most_.load(); }

 private:
  void enter() {
    const int now = ++now_;
    int most = most_.load();
    while (now > most && !most_.compare_exchange_weak(most, now)) {
    }
  }

  std::atomic<int> now_{0};
  std::atomic<int> most_{0};
};

}  // namespace qs::testkit
