// The byte channel over two POSIX file descriptors (the standard streams).
#pragma once

#include "core/byte_channel.h"
#include "core/clock.h"

namespace quorvane::bridge {

class FdByteChannel final : public ByteChannel {
 public:
  // `clock` must be the one the deadlines of ReadExactBefore are taken on.
  FdByteChannel(int input_fd, int output_fd, MillisecondClock& clock)
      : input_fd_(input_fd), output_fd_(output_fd), clock_(clock) {}

  bool ReadExact(std::span<std::uint8_t> buffer) override;
  // Waits with poll() for the time left instead of polling every few milliseconds.
  bool ReadExactBefore(std::span<std::uint8_t> buffer, std::uint64_t deadline_ms) override;
  bool WriteAll(std::span<const std::uint8_t> bytes) override;

 private:
  int input_fd_;
  int output_fd_;
  MillisecondClock& clock_;
};

// CLOCK_MONOTONIC in milliseconds.
class MonotonicClock final : public MillisecondClock {
 public:
  std::uint64_t NowMs() override;
};

}  // namespace quorvane::bridge
