// The engine's error codes, the calling thread's error slot and the small
// result type that internal functions return to the exports.
#pragma once

#include <tl/expected.hpp>

#include "quorvane_audio.h"

namespace qa {

// One signed 32-bit value per thread, 0 at thread start.
void set_error(int code) noexcept;
int error() noexcept;

// A value or one of the TONIX_ERROR_* codes.
template <class T>
using Result = tl::expected<T, int>;
using Status = tl::expected<void, int>;

inline tl::unexpected<int> fail(int code) { return tl::unexpected<int>(code); }

}  // namespace qa
