/*
 * Implements the byte channel over Windows pipe handles. The reads and writes loop until the whole
 * buffer is moved, and fail on an API error or a zero-byte transfer. The deadline read polls for
 * available bytes, so it never blocks in ReadFile waiting for data.
 */
#include "platform/windows/console_byte_channel_windows.h"

#include <algorithm>

namespace quorvane::bridge {
namespace {

constexpr DWORD kPollIntervalMs = 2;

DWORD Chunk(std::size_t left) {
  // Clamps each request to the largest positive 32-bit signed value, so a huge buffer is moved in
  // several calls.
  return static_cast<DWORD>(std::min<std::size_t>(left, 0x7FFFFFFF));
}

}  // namespace

bool ConsoleByteChannel::ReadExact(std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    DWORD read = 0;
    // A successful zero-byte read means end of input, so it fails instead of looping forever.
    if (!ReadFile(input_, buffer.data() + done, Chunk(buffer.size() - done), &read, nullptr) ||
        read == 0) {
      return false;
    }
    done += read;
  }
  return true;
}

bool ConsoleByteChannel::ReadExactBefore(std::span<std::uint8_t> buffer,
                                         std::uint64_t deadline_ms) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    DWORD available = 0;
    // PeekNamedPipe reports how many bytes are waiting, and ReadFile is then asked for no more, so
    // it returns without blocking.
    if (!PeekNamedPipe(input_, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) {
      // The deadline is checked only while nothing is available, so data still trickling in keeps
      // the read going past it.
      if (clock_.NowMs() >= deadline_ms) return false;
      Sleep(kPollIntervalMs);
      continue;
    }
    DWORD read = 0;
    const DWORD wanted = std::min<DWORD>(available, Chunk(buffer.size() - done));
    if (!ReadFile(input_, buffer.data() + done, wanted, &read, nullptr) || read == 0) {
      return false;
    }
    done += read;
  }
  return true;
}

bool ConsoleByteChannel::WriteAll(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!WriteFile(output_, bytes.data() + done, Chunk(bytes.size() - done), &written, nullptr) ||
        written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace quorvane::bridge
