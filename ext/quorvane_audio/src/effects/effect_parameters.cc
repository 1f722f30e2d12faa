/*
 * Holds the default table for every known effect type and the typed access to a parameter block. A
 * block is a run of up to seven 4-byte fields, each a float or an int32. parameter_block_size and
 * reset_to_defaults both look the type up in kBlocks, so a type with no row has size 0 and cannot
 * be reset. Fields are read and written with memcpy at offset index * 4.
 */
#include "src/effects/effect_parameters.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace qa {
namespace {

// Defaults are stored as float even for integer fields; small integers such as -1 convert back
// exactly.
struct Field {
  bool integer;
  float value;
};

struct BlockDefaults {
  EffectType type;
  int fields;
  // Sized for the longest block; entries past `fields` are unused.
  Field defaults[7];
};

constexpr Field F(float value) { return {false, value}; }
constexpr Field I(int value) { return {true, static_cast<float>(value)}; }

// Every row ends with the integer -1.
constexpr BlockDefaults kBlocks[] = {
    {EffectType::kRotate, 2, {F(0.2f), I(-1)}},
    {EffectType::kPeakEq, 6, {I(0), F(1.0f), F(0.0f), F(1000.0f), F(0.0f), I(-1)}},
    {EffectType::kDamp, 6, {F(0.95f), F(0.02f), F(0.5f), F(1.0f), F(0.0f), I(-1)}},
    {EffectType::kAutoWah, 7, {F(0.5f), F(0.5f), F(0.2f), F(2.0f), F(4.0f), F(200.0f), I(-1)}},
    {EffectType::kPhaser, 7, {F(1.0f), F(0.5f), F(0.0f), F(1.0f), F(4.0f), F(500.0f), I(-1)}},
    {EffectType::kChorus, 7, {F(1.0f), F(0.5f), F(0.0f), F(5.0f), F(30.0f), F(20.0f), I(-1)}},
    {EffectType::kDistortion, 6, {F(1.0f), F(0.8f), F(0.2f), F(0.0f), F(1.0f), I(-1)}},
    {EffectType::kCompressor, 6, {F(0.0f), F(-12.0f), F(4.0f), F(10.0f), F(100.0f), I(-1)}},
    {EffectType::kBiquad, 7, {I(0), F(1000.0f), F(0.0f), F(0.0f), F(0.707f), F(1.0f), I(-1)}},
    {EffectType::kEcho, 6, {F(1.0f), F(0.5f), F(0.3f), F(0.25f), I(1), I(-1)}},
    {EffectType::kFreeverb, 7, {F(1.0f), F(0.5f), F(0.5f), F(0.5f), F(1.0f), I(0), I(-1)}},
};

// A linear search that returns null when no row matches.
const BlockDefaults* find_block(uint32_t type) {
  for (const auto& block : kBlocks) {
    if (static_cast<uint32_t>(block.type) == type) return &block;
  }
  return nullptr;
}

// Blocks are little-endian on the wire; so is every platform the engine runs on.
static_assert(std::endian::native == std::endian::little);

}  // namespace

int parameter_block_size(uint32_t type) {
  const BlockDefaults* block = find_block(type);
  // Four bytes per field, so 7 fields give 28.
  return block == nullptr ? 0 : block->fields * 4;
}

bool EffectParameters::reset_to_defaults(EffectType type) {
  const BlockDefaults* block = find_block(static_cast<uint32_t>(type));
  if (block == nullptr) return false;
  type_ = type;
  size_ = block->fields * 4;
  // The whole buffer is zeroed first, so bytes past the new size keep no values from an earlier
  // type.
  bytes_.fill(0);
  for (int i = 0; i < block->fields; ++i) {
    const Field& f = block->defaults[i];
    if (f.integer) {
      set_i32(i, static_cast<int32_t>(f.value));
    } else {
      set_f32(i, f.value);
    }
  }
  return true;
}

float EffectParameters::f32(int index) const {
  float value;
  // memcpy reads the four bytes as a float without reinterpreting the buffer's type.
  std::memcpy(&value, bytes_.data() + index * 4, sizeof value);
  return value;
}

int32_t EffectParameters::i32(int index) const {
  int32_t value;
  std::memcpy(&value, bytes_.data() + index * 4, sizeof value);
  return value;
}

void EffectParameters::set_f32(int index, float value) { std::memcpy(bytes_.data() + index * 4, &value, 4); }
void EffectParameters::set_i32(int index, int32_t value) { std::memcpy(bytes_.data() + index * 4, &value, 4); }

double clamp_delay(double samples, double lowest, double highest) {
  // This check comes first because std::min(highest, NaN) returns highest, so NaN would otherwise
  // become the longest delay; infinity ends as highest and -infinity as lowest.
  if (std::isnan(samples)) return lowest;
  return std::max(lowest, std::min(highest, samples));
}

}  // namespace qa
