/*
 * Tests ByteRangeSet three ways. A table of single add or subtract cases is compared through
 * to_string. Fixed queries and combinations also confirm that the operands are left unchanged. A
 * seeded random run on two sets is checked at each step against bitsets and the canonical-form
 * rules. Spans in the table are written as start and end and turned into start and length before
 * use.
 */
#include "playback/fetch/range_set.h"

#include <gtest/gtest.h>

#include <bitset>
#include <initializer_list>
#include <random>

#include "testkit/byte_range_sets.h"

namespace qs {
namespace {

using testkit::range_set_of;
using testkit::Span;

enum class Op { kAdd, kSubtract };

// One table row holds the set before, the operation, the span applied, and the set expected after.
struct ChangeCase {
  std::initializer_list<Span> before;
  Op op;
  Span range;
  std::initializer_list<Span> after;
};

// The rows cover spans touching on either side, a near miss with a gap, spans bridging several
// ranges, empty spans as no-ops, and cuts that split, trim a head, trim a tail, or remove
// everything.
const ChangeCase kChangeCases[] = {
    {{{0, 10}}, Op::kAdd, {10, 15}, {{0, 15}}},
    {{{0, 10}}, Op::kAdd, {15, 20}, {{0, 10}, {15, 20}}},
    {{{0, 5}, {10, 15}, {20, 25}}, Op::kAdd, {4, 21}, {{0, 25}}},
    {{{10, 20}}, Op::kAdd, {0, 10}, {{0, 20}}},
    {{{10, 20}}, Op::kAdd, {0, 5}, {{0, 5}, {10, 20}}},
    {{{0, 10}}, Op::kAdd, {5, 5}, {{0, 10}}},
    {{}, Op::kAdd, {5, 5}, {}},
    {{{0, 10}}, Op::kSubtract, {3, 5}, {{0, 3}, {5, 10}}},
    {{{0, 10}}, Op::kSubtract, {10, 15}, {{0, 10}}},
    {{{0, 10}}, Op::kSubtract, {0, 10}, {}},
    {{{0, 10}, {12, 14}, {20, 30}}, Op::kSubtract, {5, 25}, {{0, 5}, {25, 30}}},
    {{{0, 10}}, Op::kSubtract, {4, 4}, {{0, 10}}},
    {{}, Op::kSubtract, {0, 10}, {}},
    {{{5, 10}}, Op::kSubtract, {0, 7}, {{7, 10}}},
};

TEST(ByteRangeSet, AddsAndSubtractsRanges) {
  for (const ChangeCase& c : kChangeCases) {
    ByteRangeSet set = range_set_of(c.before);
    const ByteRange range{c.range.start, c.range.end - c.range.start};
    SCOPED_TRACE(to_string(set) + (c.op == Op::kAdd ? " + " : " - ") + to_string(range));
    if (c.op == Op::kAdd) {
      set.add_range(range);
    } else {
      set.subtract_range(range);
    }
    // Comparing the to_string forms makes a mismatch show both sets as text.
    EXPECT_EQ(to_string(set), to_string(range_set_of(c.after)));
  }
}

TEST(ByteRangeSet, AnswersQueries) {
  const ByteRangeSet one = range_set_of({{0, 10}});
  EXPECT_FALSE(one.contains(10));
  EXPECT_TRUE(one.contains(9));
  EXPECT_EQ(one.contained_length_from_value(9), 1u);
  EXPECT_EQ(one.contained_length_from_value(10), 0u);
  // The gap at byte 10 stops the count: the next range is not added even though it starts one byte
  // later.
  EXPECT_EQ(range_set_of({{0, 10}, {11, 20}}).contained_length_from_value(0), 10u);
  EXPECT_EQ(range_set_of({{0, 10}, {20, 25}}).len(), 15u);
  EXPECT_FALSE(ByteRangeSet().contains(0));
  EXPECT_TRUE(ByteRangeSet().is_empty());
  EXPECT_EQ(range_set_of({{0, 10}, {20, 25}}).count(), 2u);
  EXPECT_EQ(range_set_of({{5, 10}, {20, 25}}).first(), (ByteRange{5, 5}));
}

TEST(ByteRangeSet, CombinesSetsLeavingOperandsAlone) {
  const ByteRangeSet a = range_set_of({{0, 10}, {20, 30}});
  const ByteRangeSet b = range_set_of({{5, 25}});
  EXPECT_EQ(to_string(a.intersection(b)), "{[5, 10), [20, 25)}");
  EXPECT_EQ(to_string(a.union_with(b)), "{[0, 30)}");
  EXPECT_EQ(to_string(a.minus(b)), "{[0, 5), [25, 30)}");
  // [10,20) fills exactly a's gap. Touching both neighbours shares no byte, so the intersection is
  // empty.
  EXPECT_TRUE(a.intersection(range_set_of({{10, 20}})).is_empty());
  EXPECT_EQ(to_string(a), "{[0, 10), [20, 30)}");
  EXPECT_EQ(to_string(b), "{[5, 25)}");
}

// Random operations on two sets of a 256-byte file, checked after every step
// against bitsets and the set's invariants: sorted, none empty, none touching.
constexpr std::size_t kModelBytes = 256;
using Model = std::bitset<kModelBytes>;

Model model_of(const ByteRangeSet& set) {
  Model bits;
  for (const ByteRange& range : set)
    for (std::uint64_t i = range.start; i < range.end(); ++i) bits.set(i);
  return bits;
}

// The range's bits are built through a one-range set, so an empty range gives an empty model.
Model model_of(ByteRange range) { return model_of(ByteRangeSet(range)); }

void expect_canonical(const ByteRangeSet& set, const Model& expected) {
  const ByteRange* previous = nullptr;
  for (const ByteRange& range : set) {
    ASSERT_GT(range.length, 0u) << to_string(set);
    if (previous != nullptr) {
      // This must be strictly less: an end equal to the next start would be two touching ranges
      // that the set keeps joined.
      ASSERT_LT(previous->end(), range.start) << to_string(set);
    }
    previous = &range;
  }
  ASSERT_EQ(model_of(set), expected) << to_string(set);
}

TEST(ByteRangeSet, AgreesWithABitsetModel) {
  // With a fixed seed every run replays the same steps, so the step number from SCOPED_TRACE
  // points at a repeatable failure.
  std::mt19937 random(20240611);
  ByteRangeSet sets[2];
  Model models[2];
  for (int step = 0; step < 20000; ++step) {
    SCOPED_TRACE(step);
    const std::uint64_t start = random() % kModelBytes;
    // A length of up to 256 - start keeps the range inside the model. For example, start 200
    // allows lengths 0 to 56.
    const ByteRange range{start, random() % (kModelBytes - start + 1)};
    const int which = static_cast<int>(random() % 2);
    ByteRangeSet& set = sets[which];
    Model& model = models[which];
    // This is a five-way draw: adds and subtracts take two fifths each, and checks take one fifth.
    switch (random() % 5) {
      case 0:
      case 1:
        set.add_range(range);
        model |= model_of(range);
        break;
      case 2:
      case 3:
        set.subtract_range(range);
        model &= ~model_of(range);
        break;
      default: {
        expect_canonical(sets[0].union_with(sets[1]), models[0] | models[1]);
        expect_canonical(sets[0].minus(sets[1]), models[0] & ~models[1]);
        expect_canonical(sets[0].intersection(sets[1]), models[0] & models[1]);
        // The position may be 256, one past the model, where the run and so the expected answer
        // are 0.
        const std::uint64_t position = random() % (kModelBytes + 1);
        // This finds the run of set bits from `position`, which is what
        // contained_length_from_value should return.
        std::uint64_t run = 0;
        while (position + run < kModelBytes && model[position + run]) ++run;
        ASSERT_EQ(set.contained_length_from_value(position), run);
        ASSERT_EQ(set.contains(position), run > 0);
        ASSERT_EQ(set.len(), model.count());
      }
    }
    // Each step ends by checking the changed or queried set, whichever branch ran.
    expect_canonical(set, model);
  }
}

}  // namespace
}  // namespace qs
