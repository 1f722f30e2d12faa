// Where the Linux voice's samples go: the machine's sound device, or a silent
// output paced in real time (for machines without a device, and as an output of its own).
// Samples are 16-bit mono at the engine's rate.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace quorvane::bridge {

// write() is called by one player thread; discard(), pause() and resume() may be
// called from another thread meanwhile.
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // Hands the samples over; returns when the output needs more (real-time pacing).
  virtual void Write(std::span<const std::int16_t> samples) = 0;
  // Returns when everything written has been heard (or was discarded).
  virtual void Drain() = 0;
  // Drops whatever was written but not yet heard.
  virtual void Discard() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
};

// The default sound device; null when there is none that opens.
std::unique_ptr<AudioSink> OpenDeviceSink(int sample_rate);
std::unique_ptr<AudioSink> MakeSilentSink(int sample_rate);

}  // namespace quorvane::bridge
