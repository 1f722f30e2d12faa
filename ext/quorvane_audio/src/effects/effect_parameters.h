// The effect types and their parameter blocks: packed little-endian fields,
// f32 unless marked i32, read and written by callers as raw bytes.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace qa {

enum class EffectType : uint32_t {
  kRotate = 0x10000,
  kPeakEq = 0x10004,
  kDamp = 0x10008,
  kAutoWah = 0x10009,
  kPhaser = 0x1000b,
  kChorus = 0x1000d,
  kDistortion = 0x10010,
  kCompressor = 0x10011,
  kBiquad = 0x10013,
  kEcho = 0x10014,
  kFreeverb = 0x10016,
};

// Field indexes of each block (4 bytes per field).
namespace field {
enum Rotate { kRotateRate, kRotateChannels };
enum PeakEq { kPeakBand, kPeakBandwidth, kPeakQ, kPeakCenter, kPeakGain, kPeakChannels };
enum Damp { kDampTarget, kDampQuiet, kDampRate, kDampGain, kDampDelay, kDampChannels };
// Auto-wah and phaser share one layout.
enum Sweep { kSweepDry, kSweepWet, kSweepFeedback, kSweepRate, kSweepRange, kSweepFrequency, kSweepChannels };
enum Chorus { kChorusDry, kChorusWet, kChorusFeedback, kChorusMinSweep, kChorusMaxSweep, kChorusRate, kChorusChannels };
enum Distortion { kDistDrive, kDistDry, kDistWet, kDistFeedback, kDistVolume, kDistChannels };
enum Compressor { kCompGain, kCompThreshold, kCompRatio, kCompAttack, kCompRelease, kCompChannels };
enum Biquad { kBqfFilter, kBqfCenter, kBqfGain, kBqfBandwidth, kBqfQ, kBqfSlope, kBqfChannels };
enum Echo { kEchoDry, kEchoWet, kEchoFeedback, kEchoDelay, kEchoStereo, kEchoChannels };
enum Freeverb { kVerbDry, kVerbWet, kVerbRoom, kVerbDamping, kVerbWidth, kVerbFreeze, kVerbChannels };
}  // namespace field

inline constexpr int kMaxParameterBytes = 28;
inline constexpr int32_t kAllChannels = -1;

// One effect's block, in its wire form.
class EffectParameters {
 public:
  // The defaults of a new effect of `type`; false for a type outside the table.
  bool reset_to_defaults(EffectType type);
  EffectType type() const { return type_; }

  void copy_in(const void* block) { std::memcpy(bytes_.data(), block, static_cast<size_t>(size_)); }
  void copy_out(void* block) const { std::memcpy(block, bytes_.data(), static_cast<size_t>(size_)); }

  float f32(int index) const;
  int32_t i32(int index) const;
  void set_f32(int index, float value);
  void set_i32(int index, int32_t value);
  // The `channels` mask, the last field of every block but rotation's.
  int32_t channel_mask() const { return i32(size_ / 4 - 1); }

 private:
  EffectType type_ = EffectType::kRotate;
  int size_ = 0;
  std::array<unsigned char, kMaxParameterBytes> bytes_{};
};

// Size of `type`'s block, 0 for an unknown type.
int parameter_block_size(uint32_t type);

// Whether channel `index` (0-based, below 8) is selected by `mask`.
inline bool channel_selected(int32_t mask, int index) {
  return mask == kAllChannels || ((static_cast<uint32_t>(mask) >> index) & 1u);
}

// A delay in samples turned into a usable line offset: NaN takes `lowest`,
// everything else is clamped into lowest..highest.
double clamp_delay(double samples, double lowest, double highest);

}  // namespace qa
