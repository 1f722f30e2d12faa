// Recording: one capture at a time from the chosen capture device into a
// record channel (kind 4), read by the caller like a decoding channel.
//
// The recorder lock guards the chosen number, the capture device and its
// session, and the capture devices' name buffers. It is the outermost lock
// (lock_order.h), never taken by the capture callback, and never held while a
// channel is destroyed (a record channel's destruction takes it).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/audio_backend.h"
#include "src/core/channel.h"
#include "src/core/errors.h"
#include "src/core/lock_order.h"

namespace qa {

struct CaptureSession;

class Recorder {
 public:
  // The process's recorder; never destroyed.
  static Recorder& instance();

  Status init(int device);
  Status free();
  Result<int> chosen_device();
  Status set_device(int device);
  Status describe(uint32_t device, QA_DeviceInfo* info);
  Result<uint32_t> start(uint32_t rate, uint32_t channels, uint32_t flags);

  // Closes the capture device when `channel` is the one being fed.
  void stop_capture_of(const Channel& channel);

  // Tests: delivers `frames` captured frames through a manual null capture
  // device; false when no such capture runs.
  bool inject_for_testing(float* samples, int frames);

 private:
  Recorder() = default;
  Result<uint32_t> start_locked(uint32_t rate, uint32_t channels, uint32_t flags,
                                std::shared_ptr<Channel>& failed_channel,
                                std::unique_ptr<CaptureSession>& failed_session) QUORVANE_REQUIRES(recorder_lock);
  std::unique_ptr<CaptureSession> take_session_locked() QUORVANE_REQUIRES(recorder_lock);

  int chosen_ QUORVANE_GUARDED_BY(recorder_lock) = -1;
  std::unique_ptr<BackendDevice> device_ QUORVANE_GUARDED_BY(recorder_lock);
  std::unique_ptr<CaptureSession> session_ QUORVANE_GUARDED_BY(recorder_lock);
  std::array<std::array<char, 256>, 64> names_ QUORVANE_GUARDED_BY(recorder_lock){};
};

// The record channel's source: reads what the capture wrote; its seek slot
// is the stop request and its abort (the channel's destruction) stops the
// capture it feeds.
class RecordSource final : public ChannelSource {
 public:
  int64_t read(Channel& channel, float* out, int64_t frames, bool* ended) override;
  bool has_seek() const override { return true; }
  bool seek(Channel& channel, int64_t frame) override;
  void abort() override;

 private:
  friend class Recorder;
  const Channel* channel_ = nullptr;  // set once at creation
};

}  // namespace qa
