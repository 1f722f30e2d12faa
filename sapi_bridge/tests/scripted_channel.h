// An in-memory byte channel whose input arrives at set times of a FakeClock,
// so the handshake deadline can be tested without waiting.
#pragma once

#include <deque>
#include <vector>

#include "core/byte_channel.h"
#include "tests/test_voice.h"

namespace quorvane::bridge::testing {

class ScriptedChannel final : public ByteChannel {
 public:
  explicit ScriptedChannel(FakeClock& clock) : clock_(clock) {}

  // Bytes that become readable at `at_ms` (arrivals are given in time order).
  void Arrive(std::uint64_t at_ms, std::span<const std::uint8_t> bytes) {
    for (std::uint8_t byte : bytes) input_.push_back({at_ms, byte});
  }
  void ArriveNow(std::span<const std::uint8_t> bytes) { Arrive(0, bytes); }

  bool ReadExact(std::span<std::uint8_t> buffer) override {
    return Read(buffer, UINT64_MAX);
  }
  bool ReadExactBefore(std::span<std::uint8_t> buffer, std::uint64_t deadline_ms) override {
    return Read(buffer, deadline_ms);
  }
  bool WriteAll(std::span<const std::uint8_t> bytes) override {
    if (fail_writes) return false;
    written.insert(written.end(), bytes.begin(), bytes.end());
    return true;
  }

  std::vector<std::uint8_t> written;
  bool fail_writes = false;

 private:
  struct Byte {
    std::uint64_t at_ms;
    std::uint8_t value;
  };
  bool Read(std::span<std::uint8_t> buffer, std::uint64_t deadline_ms) {
    for (std::uint8_t& out : buffer) {
      if (input_.empty()) return false;
      if (input_.front().at_ms > deadline_ms) {
        clock_.now = std::max(clock_.now, deadline_ms);
        return false;
      }
      clock_.now = std::max(clock_.now, input_.front().at_ms);
      out = input_.front().value;
      input_.pop_front();
    }
    return true;
  }

  FakeClock& clock_;
  std::deque<Byte> input_;
};

}  // namespace quorvane::bridge::testing
