// QA_FX_TempoCreate: a tempo channel over a decoding source channel.
#include <algorithm>

#include "src/devices/channel_lifecycle.h"
#include "src/exports/export_guard.h"
#include "src/tempo/tempo_source.h"

using namespace qa;

namespace {

// The source must be a decoding channel. The TempoSource gets the source's full rate and channel
// count, but the tempo channel has at most 2 channels, so a 6-channel source yields a stereo tempo
// channel.
Result<uint32_t> create_tempo(uint32_t source_handle, uint32_t flags) {
  auto source = find_channel(source_handle);
  if (!source) return fail(TONIX_ERROR_HANDLE);
  if (!source->decoding()) return fail(TONIX_ERROR_DECODE);
  auto tempo = std::make_unique<TempoSource>(source_handle, source->rate, source->channel_count);
  auto channel = create_channel(ChannelKind::kTempo, source->rate, std::min(source->channel_count, 2), flags,
                                std::move(tempo));
  if (!channel) return fail(channel.error());
  return (*channel)->handle();
}

}  // namespace

// Returns 0 on any failure.
extern "C" QA_API uint32_t QA_FX_TempoCreate(uint32_t source, uint32_t flags) noexcept {
  return run_export<uint32_t>(0, [&] { return create_tempo(source, flags); });
}
