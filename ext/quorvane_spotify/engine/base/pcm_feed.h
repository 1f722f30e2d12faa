// The hand-over of one opened stream's audio: filled by the player's sink (or
// the test stream), drained by the host's reader through qs_read_pcm. Samples
// are 44.1 kHz stereo interleaved floats; counts here are samples, reads answer
// frames (two samples).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/mutex.h"
#include "engine/base/sample_ring.h"

namespace qs {

struct PcmFormat {
  uint32_t channels = 0;
  uint32_t rate = 0;
  bool operator==(const PcmFormat&) const = default;
};

class PcmFeed {
 public:
  static constexpr uint64_t kDefaultFillLimit = 882000;  // 10 s of 44.1 kHz stereo
  static constexpr uint64_t kOpenFillLimit = 176400;     // 2 s: what an opened track uses
  static constexpr std::chrono::milliseconds kPushPollInterval{20};

  static std::shared_ptr<PcmFeed> create();

  void set_format(uint32_t channels, uint32_t rate);
  std::optional<PcmFormat> format() const;

  void set_state(std::string_view state);
  std::string state() const;

  // Appends all samples in order, waiting in kPushPollInterval sleeps while the
  // queue holds fill_limit samples or more. Returns as soon as the stop flag is
  // seen (checked before every step), or once clear() has run since the push
  // began; the samples not yet appended are dropped. Samples of a generation
  // older than the feed's are dropped whole. One producer per feed.
  void push(std::span<const float> samples, uint64_t generation = 0);

  // Copies whole frames, oldest first, into `destination` (room for `capacity`
  // samples) and answers the frames copied; 0 when nothing is queued; -1 when
  // nothing is queued and the ended flag is set. While the discard flag is set,
  // delivers nothing and answers 0 (-1 once ended), keeping what is queued;
  // while reads are held, the same, with -1 only once nothing is queued.
  // Never waits or allocates.
  int64_t read(float* destination, size_t capacity);

  // A relative seek was asked for and its command has not yet run: reads
  // deliver nothing, so that the seek counts from the audio heard when it was
  // asked for and nothing from before it is heard after. Holds count; each is
  // released once, by its ReadHold. Reads deliver again once every hold is
  // released or the latest `until` has passed: an engine busy with something
  // long must not silence the stream meanwhile.
  void hold_reads(std::chrono::steady_clock::time_point until);
  void release_reads();
  // frames_read less what reads delivered while a hold had run out: the host
  // heard those only after it asked for the seek, which counts from before
  // them. The same as frames_read once no hold is left or after a rebase.
  uint64_t frames_read_before_hold() const;

  // From now on only samples pushed with `generation` or a later one are queued:
  // empties the queue and ends a push in progress, as clear() does.
  void begin_generation(uint64_t generation);
  uint64_t generation() const;
  // The position was rebased: frames_read restarts at 0 and reads deliver again.
  // Done under the queue's lock, so that no read in progress counts into the
  // new start.
  void restart_count();

  size_t buffered() const;
  // Empties the queue and ends a push in progress: samples offered before a
  // clear are never queued after it, even by a producer waiting for room.
  void clear();

  // Set and read directly, without a lock.
  std::atomic<uint64_t> fill_limit{kDefaultFillLimit};
  std::atomic<uint64_t> frames_read{0};  // since creation or the last position rebase
  std::atomic<bool> stop{false};         // the producer must stop
  std::atomic<bool> ended{false};        // no more samples will come
  std::atomic<bool> discard{false};      // a seek is pending: reads deliver nothing yet

 private:
  PcmFeed() = default;

  // Each lock guards only the field under it and is held only for one copy or
  // update; order in base/lock_order.h. The classes whose locks are taken
  // before these name them in their order marks.
  friend class EngineState;
  friend class SinkTarget;
  friend class StreamRegistry;

  mutable quorvane::Mutex state_mutex_;
  std::string state_ QUORVANE_GUARDED_BY(state_mutex_) = "init";
  mutable quorvane::Mutex format_mutex_;
  std::optional<PcmFormat> format_ QUORVANE_GUARDED_BY(format_mutex_);
  mutable quorvane::Mutex queue_mutex_;
  SampleRing queue_ QUORVANE_GUARDED_BY(queue_mutex_);
  uint64_t clears_ QUORVANE_GUARDED_BY(queue_mutex_) = 0;
  uint64_t generation_ QUORVANE_GUARDED_BY(queue_mutex_) = 0;
  uint32_t read_holds_ QUORVANE_GUARDED_BY(queue_mutex_) = 0;
  std::chrono::steady_clock::time_point reads_held_until_ QUORVANE_GUARDED_BY(queue_mutex_);
  uint64_t frames_read_past_hold_ QUORVANE_GUARDED_BY(queue_mutex_) = 0;
};

// Holds a feed's reads from its making until release(), its end or `limit`
// later, whichever comes first; empty when made without a feed. Move-only.
class ReadHold {
 public:
  ReadHold() = default;
  ReadHold(std::shared_ptr<PcmFeed> feed, std::chrono::milliseconds limit);
  ReadHold(ReadHold&& other) noexcept : feed_(std::move(other.feed_)) {}
  ReadHold& operator=(ReadHold&& other) noexcept;
  ReadHold(const ReadHold&) = delete;
  ReadHold& operator=(const ReadHold&) = delete;
  ~ReadHold() { release(); }

  void release();

 private:
  std::shared_ptr<PcmFeed> feed_;
};

}  // namespace qs
