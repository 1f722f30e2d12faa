// The guard around every C export: no exception ever leaves the library.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "base/fatal.h"

namespace qs {

// Logs "[spotify] panic caught at the C boundary".
void log_caught_fault() noexcept;

// Runs `body` (argument conversion and result building included) and returns
// its value; when it throws, logs the fault and returns `fault_value` instead.
// Exhausted memory is not a fault: it ends the process. A throw while the fault
// is handled ends the process too (the function is noexcept).
template <typename Result, typename Body>
Result guarded(Result fault_value, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    fatal("out of memory");
  } catch (...) {
    log_caught_fault();
    return fault_value;
  }
}

// The same for exports without a result.
template <typename Body>
void guarded_void(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    fatal("out of memory");
  } catch (...) {
    log_caught_fault();
  }
}

}  // namespace qs
