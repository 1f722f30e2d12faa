/*
 * Tests the block pool with fake bodies. Each block_of string reserves a chosen capacity and holds
 * ten bytes, so the clearing in give_back and the choice made by take can both be checked by
 * capacity alone.
 */
#include "playback/fetch/body_blocks.h"

#include <gtest/gtest.h>

namespace qs {
namespace {

std::string block_of(std::size_t capacity) {
  std::string block;
  block.reserve(capacity);
  block.assign(10, 'x');
  return block;
}

TEST(BodyBlocks, HandsBackTheSmallestKeptBlockThatFitsElseANewOne) {
  BodyBlocks blocks;
  // A default string's capacity shows that no kept block was handed out.
  EXPECT_EQ(blocks.take(100).capacity(), std::string().capacity());  // none kept: a new one
  blocks.give_back(block_of(1 << 20));
  blocks.give_back(block_of(4 << 20));
  // Both kept blocks, 1 MiB and 4 MiB, fit 600,000 bytes; the capacity bounds below show that the
  // 1 MiB one was chosen.
  const std::string fitting = blocks.take(600'000);
  EXPECT_TRUE(fitting.empty());
  EXPECT_GE(fitting.capacity(), std::size_t{1} << 20);
  EXPECT_LT(fitting.capacity(), std::size_t{4} << 20);
  blocks.give_back(block_of(1 << 20));
  // None fits: a new one, and the kept ones stay for later bodies.
  EXPECT_EQ(blocks.take(8 << 20).capacity(), std::string().capacity());
  EXPECT_EQ(blocks.kept(), 2u);
}

TEST(BodyBlocks, HoldsNoBlockOnceTheLastUserIsGone) {
  BodyBlocks blocks;
  {
    BodyBlocks::Use first = blocks.use();
    {
      BodyBlocks::Use second = blocks.use();
      blocks.give_back(block_of(1 << 20));
    }
    EXPECT_EQ(blocks.kept(), 1u);
  }
  // Only the end of the outer Use drops the count to zero and clears the pool.
  EXPECT_EQ(blocks.kept(), 0u);
}

TEST(BodyBlocks, KeepsTwoOfTheLargestAndNoneAboveTheCeiling) {
  BodyBlocks blocks;
  blocks.give_back(block_of(BodyBlocks::kLargestKeptBlock + 1));
  EXPECT_EQ(blocks.kept(), 0u);
  blocks.give_back(block_of(1 << 20));
  blocks.give_back(block_of(2 << 20));
  // With 1 and 2 MiB kept, the 3 MiB block replaces the 1 MiB one, so both later takes yield at
  // least 2 MiB.
  blocks.give_back(block_of(3 << 20));  // takes the place of the smallest
  EXPECT_EQ(blocks.kept(), 2u);
  EXPECT_GE(blocks.take(0).capacity(), std::size_t{2} << 20);
  EXPECT_GE(blocks.take(0).capacity(), std::size_t{2} << 20);
  EXPECT_EQ(blocks.kept(), 0u);
}

}  // namespace
}  // namespace qs
