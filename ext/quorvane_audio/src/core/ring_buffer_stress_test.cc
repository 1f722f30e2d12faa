// A producer, a consumer and a third thread resetting, all at once: the counts
// stay within the capacity, and a reader only ever sees values the producer
// wrote. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "src/core/ring_buffer.h"

namespace qa::testing {
namespace {

TEST(FloatRingStress, ResetUnderLoad) {
  constexpr int64_t kCapacity = 1024;
  auto ring = FloatRing::create(kCapacity, 2);
  ASSERT_TRUE(ring);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> produced{0};
  std::atomic<bool> bad_read{false};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);

  std::thread producer([&] {
    std::vector<float> chunk(2 * 97);
    float next = 1;
    while (!stop.load()) {
      for (size_t i = 0; i < chunk.size(); i += 2) chunk[i] = chunk[i + 1] = next++;
      int64_t written = ring->write(chunk.data(), 97);
      next -= static_cast<float>(97 - written);
      produced.fetch_add(written);
      if (next > 8e6f) next = 1;  // stay exact in float
    }
  });
  std::thread consumer([&] {
    std::vector<float> out(2 * 131);
    while (!stop.load()) {
      int64_t got = ring->read(out.data(), 131);
      if (got < 0 || got > 131) bad_read.store(true);
      for (int64_t f = 0; f < got; ++f) {
        float left = out[static_cast<size_t>(2 * f)];
        if (left < 0 || left > 8.1e6f || left != static_cast<float>(static_cast<int64_t>(left))) bad_read.store(true);
      }
    }
  });
  int resets = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    ring->reset();
    ++resets;
    int64_t available = ring->available();
    if (available < 0 || available > kCapacity) bad_read.store(true);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  stop.store(true);
  producer.join();
  consumer.join();
  EXPECT_FALSE(bad_read.load());
  EXPECT_GT(produced.load(), kCapacity);
  EXPECT_GT(resets, 10);
  ring->reset();
  EXPECT_EQ(ring->available(), 0);
  EXPECT_EQ(ring->space(), kCapacity);
}

}  // namespace
}  // namespace qa::testing
