// Status values of the bridge: 32-bit HRESULTs, as the voice layer returns them
// and as every response carries them.
#pragma once

#include <cstdint>

namespace quorvane::bridge {

// An HRESULT: a std::int32_t in every expression (it converts both ways), but a
// class, so that [[nodiscard]] makes every dropped status a compile error
// (warnings are errors) whatever function returned it, virtual calls included.
class [[nodiscard]] HResult {
 public:
  constexpr HResult() = default;
  constexpr HResult(std::int32_t value) : value_(value) {}
  constexpr operator std::int32_t() const { return value_; }

 private:
  std::int32_t value_ = 0;
};

inline constexpr HResult kSOk = 0;
inline constexpr HResult kSFalse = 1;
inline constexpr HResult kEInvalidArg = static_cast<HResult>(0x80070057u);
inline constexpr HResult kENotImpl = static_cast<HResult>(0x80004001u);
inline constexpr HResult kEFail = static_cast<HResult>(0x80004005u);
inline constexpr HResult kEOutOfMemory = static_cast<HResult>(0x8007000Eu);
// HRESULT of ERROR_NOT_FOUND: no token has the id asked for.
inline constexpr HResult kENotFound = static_cast<HResult>(0x80070490u);
// The voice layer's "no such category or value" (SPERR_NOT_FOUND).
inline constexpr HResult kSpErrNotFound = static_cast<HResult>(0x8004503Au);

inline constexpr bool Failed(HResult status) { return status < 0; }

}  // namespace quorvane::bridge
