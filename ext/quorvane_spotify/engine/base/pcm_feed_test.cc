#include "engine/base/pcm_feed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace qs {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

std::vector<float> ramp(size_t count, float first = 0) {
  std::vector<float> samples(count);
  for (size_t i = 0; i < count; ++i) samples[i] = first + static_cast<float>(i);
  return samples;
}

std::shared_ptr<PcmFeed> feed_with(size_t samples) {
  auto feed = PcmFeed::create();
  feed->push(ramp(samples));
  return feed;
}

TEST(PcmFeed, StartsEmptyInInitWithDefaults) {
  auto feed = PcmFeed::create();
  EXPECT_EQ(feed->state(), "init");
  EXPECT_FALSE(feed->format().has_value());
  EXPECT_EQ(feed->fill_limit.load(), 882000u);
  EXPECT_EQ(feed->buffered(), 0u);
  feed->set_format(2, 44100);
  EXPECT_EQ(feed->format(), (PcmFormat{2, 44100}));
  feed->set_state("unavailable");
  EXPECT_EQ(feed->state(), "unavailable");
}

struct ReadCase {
  const char* name;
  size_t queued;
  bool ended;
  std::vector<size_t> capacities;  // one read each
  std::vector<int64_t> answers;
  size_t left;
};

const ReadCase kReadCases[] = {
    {"capacity rounds down to whole frames", 10, false, {7}, {3}, 4},
    {"empty answers 0", 0, false, {8, 8}, {0, 0}, 0},
    {"empty and ended answers -1", 0, true, {8}, {-1}, 0},
    {"drains what is left before -1", 4, true, {8, 8}, {2, -1}, 0},
    {"odd queue keeps its last sample", 5, false, {10, 10}, {2, 0}, 1},
    {"capacity below one frame copies nothing", 6, false, {1, 0}, {0, 0}, 6},
    {"slices", 12, true, {4, 4, 4, 4}, {2, 2, 2, -1}, 0},
};

TEST(PcmFeed, ReadTable) {
  for (const auto& c : kReadCases) {
    SCOPED_TRACE(c.name);
    auto feed = feed_with(c.queued);
    feed->ended.store(c.ended);
    std::vector<float> out(16, -7.0f);
    float expected_next = 0;
    uint64_t frames = 0;
    for (size_t i = 0; i < c.capacities.size(); ++i) {
      const int64_t answer = feed->read(out.data(), c.capacities[i]);
      EXPECT_EQ(answer, c.answers[i]) << "read " << i;
      for (int64_t s = 0; s < 2 * std::max<int64_t>(answer, 0); ++s) EXPECT_EQ(out[s], expected_next++);
      frames += static_cast<uint64_t>(std::max<int64_t>(answer, 0));
    }
    EXPECT_EQ(feed->buffered(), c.left);
    EXPECT_EQ(feed->frames_read.load(), frames);
  }
}

TEST(PcmFeed, DiscardHoldsReadsBackAndOlderGenerationsNeverGetIn) {
  auto feed = feed_with(10);
  feed->discard.store(true);
  float out[8];
  EXPECT_EQ(feed->read(out, 8), 0);
  EXPECT_EQ(feed->buffered(), 10u);  // held back, not thrown away

  feed->begin_generation(2);
  EXPECT_EQ(feed->buffered(), 0u);
  feed->push(ramp(4), 1);  // decoded before the new generation began
  EXPECT_EQ(feed->buffered(), 0u);
  feed->push(ramp(4, 100), 2);
  EXPECT_EQ(feed->read(out, 8), 0);
  EXPECT_EQ(feed->buffered(), 4u);

  feed->restart_count();
  EXPECT_EQ(feed->read(out, 8), 2);
  EXPECT_EQ(out[0], 100);
  EXPECT_EQ(feed->frames_read.load(), 2u);

  feed->push(ramp(4), 3);
  feed->discard.store(true);
  feed->ended.store(true);
  EXPECT_EQ(feed->read(out, 8), -1);
  EXPECT_EQ(feed->generation(), 2u);
}

// Holds count: reads deliver again once the last one is released or the
// latest has run out, and a held feed that has ended answers -1 only when
// nothing is left.
TEST(PcmFeed, HeldReadsDeliverNothingUntilEveryHoldIsReleasedOrRunOut) {
  constexpr std::chrono::hours kLong{1};
  auto feed = feed_with(10);
  float out[8];
  ReadHold first(feed, kLong);
  {
    ReadHold second(feed, kLong);
    EXPECT_EQ(feed->read(out, 8), 0);
    first.release();
    EXPECT_EQ(feed->read(out, 8), 0);
    ReadHold moved = std::move(second);
    EXPECT_EQ(feed->read(out, 8), 0);
  }
  EXPECT_EQ(feed->read(out, 4), 2);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(feed->frames_read.load(), 2u);

  ReadHold shorter(feed, milliseconds(10));
  ReadHold short_lived(feed, milliseconds(30));
  const auto start = Clock::now();
  while (feed->read(out, 2) == 0 && Clock::now() - start < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(out[0], 4);
  shorter.release();
  short_lived.release();

  feed->ended.store(true);
  ReadHold ending(feed, kLong);
  EXPECT_EQ(feed->read(out, 8), 0);  // four samples still to come
  ending.release();
  EXPECT_EQ(feed->read(out, 8), 2);
  ReadHold drained(feed, kLong);
  EXPECT_EQ(feed->read(out, 8), -1);
  ReadHold none(nullptr, kLong);
  none.release();
}

// What reads deliver once a hold has run out was heard after the seek was
// asked for: it stays out of the frames read before the hold until the last
// hold is released or the count restarts.
TEST(PcmFeed, FramesReadOnceAHoldRanOutAreNotReadBeforeIt) {
  auto feed = feed_with(16);
  float out[4];
  ASSERT_EQ(feed->read(out, 4), 2);
  ReadHold ran_out(feed, milliseconds(0));
  ASSERT_EQ(feed->read(out, 4), 2);
  EXPECT_EQ(feed->frames_read.load(), 4u);
  EXPECT_EQ(feed->frames_read_before_hold(), 2u);
  ran_out.release();
  EXPECT_EQ(feed->frames_read_before_hold(), 4u);

  ReadHold again(feed, milliseconds(0));
  ASSERT_EQ(feed->read(out, 4), 2);
  EXPECT_EQ(feed->frames_read_before_hold(), 4u);
  feed->restart_count();
  EXPECT_EQ(feed->frames_read_before_hold(), 0u);
  ASSERT_EQ(feed->read(out, 4), 2);
  EXPECT_EQ(feed->frames_read.load(), 2u);
  EXPECT_EQ(feed->frames_read_before_hold(), 0u);
}

TEST(PcmFeed, PushWithStopAlreadySetAppendsNothing) {
  auto feed = PcmFeed::create();
  feed->stop.store(true);
  feed->push(ramp(100));
  EXPECT_EQ(feed->buffered(), 0u);
}

// The push waits for room as long as nobody reads: only the stop ends it.
TEST(PcmFeed, PushFillsToTheLimitThenStopEndsIt) {
  auto feed = PcmFeed::create();
  feed->fill_limit.store(PcmFeed::kOpenFillLimit);
  const auto samples = ramp(200000);
  std::atomic<bool> returned{false};
  std::thread producer([&] {
    feed->push(samples);
    returned.store(true);
  });
  const auto give_up = Clock::now() + std::chrono::seconds(5);
  while (feed->buffered() < PcmFeed::kOpenFillLimit && Clock::now() < give_up)
    std::this_thread::sleep_for(milliseconds(2));
  std::this_thread::sleep_for(milliseconds(60));  // several polls: it must stay at the limit
  EXPECT_EQ(feed->buffered(), PcmFeed::kOpenFillLimit);
  EXPECT_FALSE(returned.load());

  feed->stop.store(true);
  producer.join();
  EXPECT_EQ(feed->buffered(), PcmFeed::kOpenFillLimit);  // the rest was dropped
}

// A push waiting for room when the queue is cleared carries samples from
// before the clear: its rest is dropped. A read that empties the queue while
// discarding leaves the push going.
TEST(PcmFeed, ClearAndANewGenerationEndAWaitingPush) {
  for (const bool by_clear : {true, false}) {
    SCOPED_TRACE(by_clear ? "clear" : "new generation");
    auto feed = PcmFeed::create();
    feed->fill_limit.store(1000);
    const auto samples = ramp(1500);
    std::thread producer([&] { feed->push(samples); });
    const auto give_up = Clock::now() + std::chrono::seconds(5);
    while (feed->buffered() < 1000 && Clock::now() < give_up) std::this_thread::sleep_for(milliseconds(2));
    if (by_clear) {
      feed->clear();
    } else {
      feed->begin_generation(1);
    }
    producer.join();
    EXPECT_EQ(feed->buffered(), 0u);
  }
}

// A producer held back by a small limit and a reader on another thread: every
// sample arrives exactly once and in order.
TEST(PcmFeed, ProducerAndReaderOnTwoThreadsKeepEverySampleInOrder) {
  auto feed = PcmFeed::create();
  feed->fill_limit.store(4096);
  constexpr size_t kSamples = 40000;
  std::thread producer([&] {
    for (size_t first = 0; first < kSamples; first += 1000) {
      feed->push(ramp(1000, static_cast<float>(first)));
    }
    feed->ended.store(true);
  });
  std::vector<float> out(2048);
  float expected = 0;
  const auto give_up = Clock::now() + std::chrono::seconds(20);
  int64_t answer = 0;
  while ((answer = feed->read(out.data(), out.size())) != -1 && Clock::now() < give_up) {
    for (int64_t s = 0; s < 2 * answer; ++s) ASSERT_EQ(out[s], expected++);
    if (answer == 0) std::this_thread::sleep_for(milliseconds(1));
  }
  producer.join();
  EXPECT_EQ(answer, -1);
  EXPECT_EQ(expected, static_cast<float>(kSamples));
}

}  // namespace
}  // namespace qs
