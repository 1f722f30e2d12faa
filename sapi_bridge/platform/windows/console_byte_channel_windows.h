// The byte channel over the console's standard handles (pipes of the client).
#pragma once

#include <windows.h>

#include "core/byte_channel.h"
#include "core/clock.h"

namespace quorvane::bridge {

class ConsoleByteChannel final : public ByteChannel {
 public:
  ConsoleByteChannel(HANDLE input, HANDLE output, MillisecondClock& clock)
      : input_(input), output_(output), clock_(clock) {}

  bool ReadExact(std::span<std::uint8_t> buffer) override;
  // Polls the pipe every 2 ms, so that a silent client cannot hold the bridge in a
  // blocking read past the deadline.
  bool ReadExactBefore(std::span<std::uint8_t> buffer, std::uint64_t deadline_ms) override;
  bool WriteAll(std::span<const std::uint8_t> bytes) override;

 private:
  HANDLE input_;
  HANDLE output_;
  MillisecondClock& clock_;
};

// GetTickCount64.
class TickClock final : public MillisecondClock {
 public:
  std::uint64_t NowMs() override { return GetTickCount64(); }
};

}  // namespace quorvane::bridge
