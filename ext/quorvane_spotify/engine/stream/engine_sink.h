// The player's audio output: every packet of samples is narrowed to 32-bit
// floats and pushed into the feed that the sink's target holds at that moment.
// The push waits while the feed is full, which holds the player to the host's
// reading pace. A feed that is stopped, or no feed at all, drops the packet
// and the write still succeeds.
//
// Errors: a raw (encoded) packet fails with the on-write sink error "raw
// passthrough is not supported".
//
// Threading: called on the player's thread only. Starting and stopping do
// nothing: the feed is there, or not, whatever the player's state.
#pragma once

#include <memory>
#include <vector>

#include "engine/stream/sink_target.h"
#include "playback/sink.h"

namespace qs {

class EngineSink final : public Sink {
 public:
  explicit EngineSink(std::shared_ptr<SinkTarget> target) : target_(std::move(target)) {}

  SinkResult start() override { return {}; }
  SinkResult stop() override { return {}; }
  // The converter is the player's; the samples are narrowed here instead.
  SinkResult write(AudioPacket packet, Converter& converter) override;

 private:
  const std::shared_ptr<SinkTarget> target_;
  std::vector<float> samples_;  // reused from packet to packet
};

}  // namespace qs
