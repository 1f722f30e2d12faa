// A monotonic millisecond clock; the handshake deadline is measured on it.
#pragma once

#include <cstdint>

namespace quorvane::bridge {

class MillisecondClock {
 public:
  virtual ~MillisecondClock() = default;
  virtual std::uint64_t NowMs() = 0;
};

}  // namespace quorvane::bridge
