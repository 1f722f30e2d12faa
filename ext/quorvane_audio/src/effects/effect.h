// An effect on a channel: its type, priority, parameter block and DSP kernel.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "src/core/channel.h"
#include "src/core/errors.h"
#include "src/effects/effect_dsp.h"
#include "src/effects/effect_parameters.h"

namespace qa {

class Effect final : public ChannelEffect {
 public:
  // A new effect with the type's defaults for `channel`'s rate and channel
  // count; TONIX_ERROR_ILLTYPE for an unknown type or when its state cannot
  // be built.
  static Result<std::shared_ptr<Effect>> create(uint32_t type, int priority, const Channel& channel);

  void process(float* samples, int64_t frames, int channels) noexcept override {
    kernel_->process(parameters_, samples, frames, channels);
  }

  // The calls below change what process() reads: callers hold the owning
  // channel's effects lock and the mix lock (see effect_chain.h).
  void set_parameters(const void* block);
  // Builds a fresh kernel (zero state) first and swaps it in; false when it
  // cannot be built (the old one stays).
  std::unique_ptr<DspKernel> make_fresh_kernel() const;
  std::unique_ptr<DspKernel> swap_kernel(std::unique_ptr<DspKernel> kernel);

  // Reads the block without a lock, as callers expect.
  void get_parameters(void* block) const { parameters_.copy_out(block); }

  const uint32_t type;
  const uint32_t channel_handle;
  const int rate;
  const int channels;
  std::atomic<int> priority;

  Effect(uint32_t type, int priority, uint32_t channel_handle, int rate, int channels);

 private:
  EffectParameters parameters_;
  std::unique_ptr<DspKernel> kernel_;
};

}  // namespace qa
