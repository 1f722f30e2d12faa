// The audio output the player writes to, which the engine implements, and the
// small types around it.
//
// Threading: the player thread alone calls a sink, one call at a time. `write`
// may block; a blocking write is what paces playback.
#pragma once

#include <cstdint>
#include <functional>

#include <tl/expected.hpp>

#include "playback/audio_packet.h"
#include "playback/converter.h"
#include "playback/sink_error.h"

namespace qs {

// Success or the sink's failure; cannot be dropped.
class [[nodiscard]] SinkResult : public tl::expected<void, SinkError> {
 public:
  using tl::expected<void, SinkError>::expected;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Called only while the sink is not running.
  virtual SinkResult start() = 0;
  // Called only while the sink is running.
  virtual SinkResult stop() = 0;
  virtual SinkResult write(AudioPacket packet, Converter& converter) = 0;
};

// Closed is the first state; Suspended: stopped while a track that will play
// is loading.
enum class SinkState : std::uint8_t { kRunning, kClosed, kSuspended };
using SinkEventCallback = std::function<void(SinkState)>;

// The linear volume factor applied to every sample.
class VolumeSource {
 public:
  virtual ~VolumeSource() = default;
  virtual double volume() const = 0;
};

}  // namespace qs
