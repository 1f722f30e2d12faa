// Operations on two byte-range sets of a 256-byte file, driven by the input and
// checked after each against bitsets and the sets' invariants (sorted, none
// empty, none touching).
#include "playback/fetch/range_set.h"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Every range stays inside bytes 0 to 255, so one bitset bit per byte models a set exactly.
constexpr std::size_t kBytes = 256;
using Model = std::bitset<kBytes>;

Model model_of(const qs::ByteRangeSet& set) {
  Model bits;
  for (const qs::ByteRange& range : set)
    for (std::uint64_t i = range.start; i < range.end(); ++i) bits.set(i);
  return bits;
}

void check(const qs::ByteRangeSet& set, const Model& expected) {
  const qs::ByteRange* previous = nullptr;
  for (const qs::ByteRange& range : set) {
    if (range.length == 0 || range.end() > kBytes) std::abort();
    // Touching fails too: a previous end equal to the next start means two ranges were left
    // unmerged.
    if (previous != nullptr && previous->end() >= range.start) std::abort();
    previous = &range;
  }
  if (model_of(set) != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qs::ByteRangeSet sets[2];
  Model models[2];
  // Three bytes a step: operation and set, start, length.
  for (std::size_t i = 0; i + 3 <= size; i += 3) {
    const int which = data[i] & 1;
    const std::uint64_t start = data[i + 1];
    // Taking the length modulo 257 - start keeps start + length at or below 256. For example,
    // start 250 allows lengths 0 to 6.
    const std::uint64_t length = data[i + 2] % (kBytes - start + 1);
    const qs::ByteRange range{start, length};
    Model bits;
    for (std::uint64_t b = start; b < start + length; ++b) bits.set(b);
    // Bits 1 and 2 of the first byte pick the operation; bit 0 already picked the set.
    switch ((data[i] >> 1) % 4) {
      case 0:
        sets[which].add_range(range);
        models[which] |= bits;
        break;
      case 1:
        sets[which].subtract_range(range);
        models[which] &= ~bits;
        break;
      case 2:
        // The combined sets are compared with bitset union, difference and intersection of the two
        // models.
        check(sets[0].union_with(sets[1]), models[0] | models[1]);
        check(sets[0].minus(sets[1]), models[0] & ~models[1]);
        check(sets[0].intersection(sets[1]), models[0] & models[1]);
        break;
      default: {
        // This counts the model's set bits running from `start`, which is the value
        // contained_length_from_value must give.
        std::uint64_t run = 0;
        while (start + run < kBytes && models[which][start + run]) ++run;
        if (sets[which].contained_length_from_value(start) != run) std::abort();
        if (sets[which].contains(start) != (run > 0)) std::abort();
        if (sets[which].len() != models[which].count()) std::abort();
      }
    }
    // Every step, queries included, rechecks the chosen set against its model.
    check(sets[which], models[which]);
  }
  return 0;
}
