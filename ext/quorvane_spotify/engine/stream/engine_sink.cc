#include "engine/stream/engine_sink.h"

#include <algorithm>
#include <variant>

namespace qs {

SinkResult EngineSink::write(AudioPacket packet, Converter&) {
  const auto* decoded = std::get_if<AudioPacket::Samples>(&packet.data);
  if (decoded == nullptr) {
    return tl::unexpected(SinkError(SinkError::Kind::kOnWrite, "raw passthrough is not supported"));
  }
  // Plain narrowing, rounding to nearest: no scaling, clamping or dither, so
  // the host gets what the player decoded and normalised.
  samples_.resize(decoded->size());
  std::transform(decoded->begin(), decoded->end(), samples_.begin(),
                 [](double sample) { return static_cast<float>(sample); });
  const std::shared_ptr<PcmFeed> feed = target_->feed();
  if (feed && !feed->stop.load()) feed->push(samples_, packet.generation);
  return {};
}

}  // namespace qs
