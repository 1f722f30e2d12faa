// An MP3 file encoder attached to one channel. On a playing channel the mix
// callback taps each period's frames into a ring buffer that the encoder's
// own thread drains; on a decoding channel the caller feeds it with
// QA_Encode_Write. The file is complete once finish() has run.
//
// Locks: lock_ guards the LAME state, the file and the scratch buffers (the
// encoder thread and writers take it; nothing is taken inside it).
// finish_lock_ makes finishing run once even when QA_Encode_Stop and the
// channel's destruction race; it is held while the thread is joined and the
// file completed. The ring buffer has one producer (the device thread, inside
// the mix lock) and one consumer (the encoder thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "src/core/channel.h"
#include "src/core/errors.h"
#include "src/core/lock_order.h"
#include "src/core/ring_buffer.h"
#include "src/core/sync.h"
#include "src/encode/encode_options.h"

struct lame_global_struct;

namespace qa {

class Mp3Encoder final : public ChannelTap {
 public:
  struct Format {
    uint32_t channel_handle = 0;
    int rate = 0;
    int channel_count = 0;
  };

  // Sets LAME up, creates the file and writes its version 2 tag
  // (TONIX_ERROR_MEM, TONIX_ERROR_FORMAT for rejected parameters,
  // TONIX_ERROR_CREATE for the file). A failure leaves no file handle open.
  static Result<std::shared_ptr<Mp3Encoder>> open(const Format& format, const EncodeOptions& options,
                                                  const std::string& file_name);
  ~Mp3Encoder() override;

  // For a playing channel: the 5-second ring and the encoder thread (false on failure).
  bool start_thread();

  void tap(const float* samples, int64_t frames) noexcept override;
  void finish() noexcept override;

  // Encodes interleaved float frames of the channel's channel count (errors
  // 1 allocation, 33 encoding or writing, 5 once finished).
  Status encode(const float* samples, int64_t frames);

  uint32_t channel_handle() const { return format_.channel_handle; }
  int channel_count() const { return format_.channel_count; }

 private:
  explicit Mp3Encoder(const Format& format) : format_(format) {}
  void run_thread();
  Status encode_locked(const float* samples, int64_t frames) QUORVANE_REQUIRES(lock_);
  void close_locked() QUORVANE_REQUIRES(lock_);

  const Format format_;

  // Finishing is part of a channel's destruction, which may run under the devices lock.
  quorvane::Mutex finish_lock_ QUORVANE_ACQUIRED_AFTER(devices_lock);
  bool finished_ QUORVANE_GUARDED_BY(finish_lock_) = false;

  quorvane::Mutex lock_ QUORVANE_ACQUIRED_AFTER(finish_lock_);
  lame_global_struct* lame_ QUORVANE_GUARDED_BY(lock_) = nullptr;
  std::FILE* file_ QUORVANE_GUARDED_BY(lock_) = nullptr;
  std::vector<unsigned char> output_ QUORVANE_GUARDED_BY(lock_);
  std::vector<float> stereo_ QUORVANE_GUARDED_BY(lock_);  // the first two samples of wider frames

  std::unique_ptr<FloatRing> ring_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  WakeEvent wake_;
};

}  // namespace qa
