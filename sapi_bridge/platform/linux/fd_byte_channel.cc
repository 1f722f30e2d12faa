/*
 * Moves exact byte counts over the input and output descriptors. It loops over short reads and
 * writes and retries calls interrupted by a signal, and it answers false on end of input or on an
 * error. The deadline read measures time on the injected clock, which MonotonicClock implements
 * with CLOCK_MONOTONIC milliseconds.
 */
#include "platform/linux/fd_byte_channel.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace quorvane::bridge {

bool FdByteChannel::ReadExact(std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    ssize_t n = ::read(input_fd_, buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // End of file (n == 0) counts as failure, so a partly filled buffer is given up and the caller
    // sees only false.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool FdByteChannel::ReadExactBefore(std::span<std::uint8_t> buffer, std::uint64_t deadline_ms) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    // Bytes already waiting are taken even at the deadline; only an empty wait fails.
    const std::uint64_t now = clock_.NowMs();
    pollfd input{input_fd_, POLLIN, 0};
    // With deadline 1500 and now 1200, poll waits up to 300 ms. At or past the deadline, the
    // timeout is 0 and the call only checks for bytes already waiting.
    int ready = ::poll(&input, 1, now >= deadline_ms ? 0 : static_cast<int>(deadline_ms - now));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (ready == 0) {
      // poll may time out just before the clock reaches the deadline; the loop then waits again
      // for the few milliseconds left.
      if (clock_.NowMs() >= deadline_ms) return false;
      continue;
    }
    ssize_t n = ::read(input_fd_, buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool FdByteChannel::WriteAll(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(output_fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::uint64_t MonotonicClock::NowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // For example, 3 s and 250 000 000 ns give 3000 + 250 = 3250 ms.
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

}  // namespace quorvane::bridge
