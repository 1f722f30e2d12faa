/*
 * Reads a PCM feed in chunks until enough samples arrive, the stream ends or ten seconds pass, and
 * builds the float form of the fake player's ramp to compare against.
 */
#include "engine/testkit/feed_reads.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/testkit/fake_player.h"

namespace qs::testkit {

std::vector<float> read_samples(PcmFeed& feed, std::size_t samples) {
  std::vector<float> received;
  std::vector<float> buffer(4096);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (received.size() < samples && std::chrono::steady_clock::now() < deadline) {
    const std::int64_t frames = feed.read(buffer.data(), std::min(buffer.size(), samples - received.size()));
    if (frames < 0) break;
    if (frames == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Each frame carries two samples, so frames * 2 floats are copied. A negative count ends the
    // stream; zero sleeps a millisecond and then retries.
    received.insert(received.end(), buffer.begin(), buffer.begin() + frames * 2);
  }
  return received;
}

std::vector<float> narrowed_ramp(std::uint64_t first, std::uint64_t count) {
  std::vector<float> samples;
  for (std::uint64_t i = first; i < first + count; ++i) samples.push_back(static_cast<float>(ramp_sample(i)));
  return samples;
}

}  // namespace qs::testkit
