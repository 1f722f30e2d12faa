/*
 * Checks `done` before each 2 ms sleep, so a true condition returns at once and a false one is
 * rechecked until the deadline.
 */
#include "testkit/eventually.h"

#include <thread>

namespace qs::testkit {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace qs::testkit
