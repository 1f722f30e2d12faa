// The network-problem latch of one command: the first network problem that
// any request of the command meets writes one line and sets it; from then on
// the command's requests give nothing at once, and the dispatcher knows that a
// reconnection may help. Each command has a latch of its own, handed to the
// tasks it starts, so a task outliving its command never fails the next one.
//
// Threading: any thread; one atomic byte, no lock.
#pragma once

#include <atomic>
#include <string_view>

namespace qs {

class NetworkLatch {
 public:
  bool is_set() const { return set_.load(std::memory_order_acquire); }
  void clear() { set_.exchange(false, std::memory_order_acq_rel); }

  // Sets the latch; writes "[spotify] network problem: {message}" only when
  // it was clear, so of simultaneous reporters exactly one writes.
  void report(std::string_view message);

 private:
  std::atomic<bool> set_{false};
};

}  // namespace qs
