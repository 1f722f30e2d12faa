// The engine's error codes, the calling thread's error slot and the small
// result type that internal functions return to the exports.
#pragma once

#include <tl/expected.hpp>

#include <type_traits>
#include <utility>

#include "quorvane_audio.h"

namespace qa {

// One signed 32-bit value per thread, 0 at thread start.
void set_error(int code) noexcept;
int error() noexcept;

// A value or one of the TONIX_ERROR_* codes. [[nodiscard]] on the class makes
// every call whose result is dropped a compile error (warnings are errors).
template <class T>
class [[nodiscard]] Result : public tl::expected<T, int> {
 public:
  using Base = tl::expected<T, int>;
  using Base::Base;
  // tl::expected's own moves are not inherited; its monadic helpers return the base.
  Result(Base&& other) noexcept(std::is_nothrow_move_constructible_v<Base>) : Base(std::move(other)) {}
};
using Status = Result<void>;

inline tl::unexpected<int> fail(int code) { return tl::unexpected<int>(code); }

}  // namespace qa
