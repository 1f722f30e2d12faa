// A volume source that always answers the same factor.
#pragma once

#include "playback/sink.h"

namespace qs::testkit {

class FixedVolume final : public VolumeSource {
 public:
  explicit FixedVolume(double volume = 1.0) : volume_(volume) {}
  double volume() const override { return volume_; }

 private:
  double volume_;
};

}  // namespace qs::testkit
