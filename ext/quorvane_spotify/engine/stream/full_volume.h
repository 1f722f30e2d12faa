// The engine's volume source: the player never attenuates; the host sets the
// level of what it reads from the stream.
#pragma once

#include "playback/sink.h"

namespace qs {

class FullVolume final : public VolumeSource {
 public:
  double volume() const override { return 1.0; }
};

}  // namespace qs
