/*
 * Checks the stream registry's handle numbering, removal, pruning and thread behaviour, building
 * feeds with chosen queue lengths and flags.
 */
#include "engine/base/stream_registry.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qs {
namespace {

// Pushes `samples` values before setting the flags, so a feed can be both stopped and still hold
// samples.
std::shared_ptr<PcmFeed> feed_holding(size_t samples, bool stop, bool ended) {
  auto feed = PcmFeed::create();
  feed->push(std::vector<float>(samples, 0.5f));
  feed->stop.store(stop);
  feed->ended.store(ended);
  return feed;
}

TEST(StreamRegistry, HandlesCountFromOneAndAreNeverReused) {
  StreamRegistry registry;
  EXPECT_EQ(registry.register_without_pruning(PcmFeed::create()), 1u);
  EXPECT_EQ(registry.register_with_pruning(PcmFeed::create()), 2u);
  registry.remove(2);
  EXPECT_EQ(registry.register_without_pruning(PcmFeed::create()), 3u);
  // Zero is never issued because the counter starts at 1.
  EXPECT_EQ(registry.look_up(0), nullptr);
  // Handle 2 was removed, and registering again gave 3, not 2.
  EXPECT_EQ(registry.look_up(2), nullptr);
  EXPECT_NE(registry.look_up(3), nullptr);
}

TEST(StreamRegistry, RemoveStopsAndEndsTheFeedOnce) {
  StreamRegistry registry;
  auto feed = PcmFeed::create();
  const uint64_t handle = registry.register_without_pruning(feed);
  EXPECT_EQ(registry.look_up(handle), feed);
  registry.remove(handle);
  EXPECT_TRUE(feed->stop.load());
  EXPECT_TRUE(feed->ended.load());
  EXPECT_EQ(registry.look_up(handle), nullptr);
  // After the first removal the handle is no longer in the map, so the second call returns early,
  // like an unknown handle.
  registry.remove(handle);  // a second close does nothing
  registry.remove(12345);
}

TEST(StreamRegistry, PruningDropsOnlyStoppedAndDrainedFeeds) {
  StreamRegistry registry;
  // Of these four, only the first is stopped with an empty queue. The second is ended but not
  // stopped, and the third holds 4 samples.
  const uint64_t stopped_drained = registry.register_without_pruning(feed_holding(0, true, true));
  const uint64_t ended_normally = registry.register_without_pruning(feed_holding(0, false, true));
  const uint64_t stopped_holding = registry.register_without_pruning(feed_holding(4, true, true));
  const uint64_t playing = registry.register_without_pruning(feed_holding(4, false, false));

  registry.register_without_pruning(PcmFeed::create());
  EXPECT_NE(registry.look_up(stopped_drained), nullptr);  // no pruning without the pass

  // The pruning pass runs before the new feed is added, so only `stopped_drained` goes.
  registry.register_with_pruning(PcmFeed::create());
  EXPECT_EQ(registry.look_up(stopped_drained), nullptr);
  EXPECT_NE(registry.look_up(ended_normally), nullptr);
  EXPECT_NE(registry.look_up(stopped_holding), nullptr);
  EXPECT_NE(registry.look_up(playing), nullptr);
}

// A reader that looked the feed up keeps it alive through a concurrent close.
TEST(StreamRegistry, LookUpOutlivesConcurrentRemove) {
  StreamRegistry registry;
  // 65536 samples against 200 reads of 512 (102400), so reads may still find data when the close
  // lands.
  const uint64_t handle = registry.register_without_pruning(feed_holding(1 << 16, false, false));
  std::thread closer([&] { registry.remove(handle); });
  float out[512];
  for (int i = 0; i < 200; ++i) {
    // `feed` keeps the feed alive for the read even if `closer` has already erased it from the
    // map.
    if (auto feed = registry.look_up(handle)) feed->read(out, 512);
  }
  closer.join();
  EXPECT_EQ(registry.look_up(handle), nullptr);
}

TEST(StreamRegistry, ConcurrentRegistrationsGetDistinctHandles) {
  StreamRegistry registry;
  constexpr int kThreads = 4, kEach = 100;
  std::vector<std::vector<uint64_t>> handles(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) handles[t].push_back(registry.register_with_pruning(PcmFeed::create()));
    });
  }
  for (auto& thread : threads) thread.join();
  // Index 0 is never used. 400 distinct handles, each within 1 to 400, must cover every value
  // exactly once.
  std::vector<bool> seen(kThreads * kEach + 1, false);
  for (const auto& list : handles) {
    for (uint64_t handle : list) {
      ASSERT_GE(handle, 1u);
      ASSERT_LE(handle, static_cast<uint64_t>(kThreads * kEach));
      EXPECT_FALSE(seen[handle]);
      seen[handle] = true;
    }
  }
}

}  // namespace
}  // namespace qs
