// Runs an export's body: a result becomes the thread's error code and the
// export's return value; no exception crosses the C boundary (an escaping one
// becomes TONIX_ERROR_MEM).
#pragma once

#include <type_traits>
#include <utility>

#include "src/core/errors.h"

namespace qa {

template <class T, class Body>
T run_export(T failure, Body&& body) noexcept {
  try {
    auto result = std::forward<Body>(body)();
    if (!result) {
      set_error(result.error());
      return failure;
    }
    set_error(TONIX_OK);
    if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
      return T(1);
    } else {
      return static_cast<T>(*result);
    }
  } catch (...) {
    set_error(TONIX_ERROR_MEM);
    return failure;
  }
}

}  // namespace qa
