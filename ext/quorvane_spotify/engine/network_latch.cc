/*
 * Reports a network problem once: the exchange sets the flag, and only the caller that found it
 * clear writes the line.
 */
#include "engine/network_latch.h"

#include <string>

#include "engine/base/log.h"

namespace qs {

void NetworkLatch::report(std::string_view message) {
  if (set_.exchange(true, std::memory_order_acq_rel)) return;
  std::string line = "[spotify] network problem: ";
  line.append(message);
  log_line(line);
}

}  // namespace qs
