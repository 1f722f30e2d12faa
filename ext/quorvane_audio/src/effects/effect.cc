/*
 * Builds effects and changes their parameters and kernels. The kernel reads parameters_ at each
 * process() call, so set_parameters only has to let configure() refresh derived values such as
 * filter coefficients.
 */
#include "src/effects/effect.h"

namespace qa {

Effect::Effect(uint32_t type_, int priority_, uint32_t channel_handle_, int rate_, int channels_)
    : type(type_), channel_handle(channel_handle_), rate(rate_), channels(channels_), priority(priority_) {}

Result<std::shared_ptr<Effect>> Effect::create(uint32_t type, int priority, const Channel& channel) {
  // A zero block size means there is no defaults row, so the cast to EffectType below is reached
  // only for known types.
  if (parameter_block_size(type) == 0) return fail(TONIX_ERROR_ILLTYPE);
  auto effect = std::make_shared<Effect>(type, priority, channel.handle(), channel.rate, channel.channel_count);
  effect->parameters_.reset_to_defaults(static_cast<EffectType>(type));
  effect->kernel_ = effect->make_fresh_kernel();
  if (!effect->kernel_) return fail(TONIX_ERROR_ILLTYPE);
  return effect;
}

void Effect::set_parameters(const void* block) {
  parameters_.copy_in(block);
  kernel_->configure(parameters_);
}

std::unique_ptr<DspKernel> Effect::make_fresh_kernel() const { return make_dsp_kernel(parameters_, rate, channels); }

// Returns the previous kernel, so its caller decides where that kernel is destroyed.
std::unique_ptr<DspKernel> Effect::swap_kernel(std::unique_ptr<DspKernel> kernel) {
  kernel_.swap(kernel);
  return kernel;
}

}  // namespace qa
