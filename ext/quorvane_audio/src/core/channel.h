// The channel record shared by every kind of channel, and the source
// operations through which a kind delivers its audio.
//
// The channel lock serialises every use of the source object. The mix lock
// guards every device's list of playing channels and each channel's effect
// list and encoder; the changes of state, on-list and destroying that the mix
// callback must see at once are made under it too (those fields are atomics,
// so other readers need no lock). The mix callback only tries the mix lock; a
// busy period is silent. The effects lock lets a decoding channel's reader run
// its effects without the mix lock (effect_chain.h). Where each lock nests:
// lock_order.h.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "src/core/handle_table.h"
#include "src/core/lock_order.h"
#include "src/core/ring_buffer.h"
#include "src/core/slide.h"
#include "src/core/sync.h"
#include "src/dsp/linear_resampler.h"

namespace qa {

class Channel;

enum class ChannelKind : uint32_t { kStream = 1, kPush = 2, kSample = 3, kRecord = 4, kMixer = 5, kTempo = 6 };

enum ChannelState : uint32_t { kStateStopped = 0, kStatePlaying = 1, kStatePaused = 3 };

// Stored attribute ids with a meaning inside the engine.
inline constexpr int kAttributeMixer = 29;
inline constexpr int kAttributeNoData = 30;
inline constexpr int kAttributeHasPlayed = 31;

// A kind's source object and its operations. Slots a kind does not offer keep
// the defaults below. read and seek run under the channel lock; the
// destructor is the free operation and runs when the channel's last
// reference goes.
class ChannelSource {
 public:
  virtual ~ChannelSource() = default;
  // Up to `frames` frames into `out`; sets *ended when nothing more will come.
  virtual int64_t read(Channel& channel, float* out, int64_t frames, bool* ended) = 0;
  virtual bool has_seek() const { return false; }
  virtual bool seek(Channel& channel, int64_t frame) { return false; }
  virtual bool has_length() const { return false; }
  virtual int64_t length(Channel& channel) { return -1; }
  virtual bool has_tags() const { return false; }
  virtual const char* tags(Channel& channel, uint32_t type) { return nullptr; }
  virtual bool has_file_position() const { return false; }
  virtual int64_t file_position(Channel& channel, uint32_t mode) { return -1; }
  // Asks a read blocked in I/O to give up soon; called before the channel's
  // decoder thread is joined.
  virtual void abort() {}
};

// An effect in a channel's list; runs on the source's frames before resampling.
class ChannelEffect : public HandleObject {
 public:
  virtual void process(float* samples, int64_t frames, int channels) noexcept = 0;
  std::atomic<bool> bypass{false};
};

// An encoder attached to a channel: sees each period's frames after the effects.
class ChannelTap : public HandleObject {
 public:
  virtual void tap(const float* samples, int64_t frames) noexcept = 0;
  // Completes the output once the channel no longer feeds it.
  virtual void finish() noexcept = 0;
};

class Channel final : public HandleObject, public std::enable_shared_from_this<Channel> {
 public:
  static constexpr int kMaxEffects = 16;

  Channel(ChannelKind kind, int rate, int channel_count, uint32_t flags, std::unique_ptr<ChannelSource> source);
  ~Channel() override;

  bool decoding() const { return flags.load() & TONIX_STREAM_DECODE; }
  bool has_decoder_thread_kind() const {
    return kind == ChannelKind::kStream || kind == ChannelKind::kMixer || kind == ChannelKind::kTempo;
  }
  // The ring buffer, once created; it is never replaced.
  FloatRing* ring_buffer() const { return ring_.load(std::memory_order_acquire); }
  // Creates the ring buffer of `frames` frames unless it exists; false on failure.
  bool ensure_ring(int64_t frames);
  // Frames queued in the ring buffer (0 without one).
  int64_t ring_frames() const;

  // Fixed at creation.
  const ChannelKind kind;
  const int rate;
  const int channel_count;
  const std::unique_ptr<ChannelSource> source;

  // Any thread: words the callers write and the mix callback and decoder
  // thread read. State, on-list and destroying change under the mix lock.
  std::atomic<uint32_t> flags;
  std::atomic<int> device{-1};
  std::atomic<uint32_t> state{kStateStopped};
  std::atomic<bool> ended{false};
  std::atomic<bool> destroying{false};
  std::atomic<bool> on_list{false};
  std::atomic<bool> stalled{false};
  // Frames delivered (heard, for a thread-fed channel) and the loop length.
  std::atomic<int64_t> position{0};
  std::atomic<int64_t> loop_length{0};
  // A sample channel's own position in its sample, and the sample's handle
  // (set just after the channel is listed, so another thread may read it then).
  std::atomic<int64_t> sample_position{0};
  std::atomic<uint32_t> sample_handle{0};
  // Attributes, and volume, pan and rate slides (slide.h).
  std::atomic<float> volume{1.0f};
  std::atomic<float> pan{0.0f};
  std::atomic<float> rate_attribute{0.0f};
  std::atomic<float> tempo{0.0f};
  std::atomic<float> pitch{0.0f};
  std::atomic<float> tempo_rate{0.0f};
  std::array<std::atomic<float>, 32> stored_attributes{};
  std::array<Slide, kSlideCount> slides{};
  // The mixer stream this channel is plugged into (0 = none); attribute 29
  // shows it as a float.
  std::atomic<uint32_t> mixer{0};

  // The channel lock: serialises every use of the source object, and the
  // start and stop of the decoder thread (decoder_thread.h).
  quorvane::Mutex lock QUORVANE_ACQUIRED_AFTER(devices_lock);
  std::thread decoder_thread QUORVANE_GUARDED_BY(lock);
  // The decoder thread's requests (stream, mixer and tempo channels that are
  // not decoding): any thread posts them, the decoder thread carries them out.
  struct DecoderRequests {
    std::atomic<bool> running{false};
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> seek_requested{false};
    std::atomic<int64_t> seek_target{0};
    std::atomic<uint32_t> seek_generation{0};
    WakeEvent wake;
  } decoder;

  // The effect chain (effect_chain.h). The effects lock is taken by a
  // decoding channel's reader while it runs the effects, and before the mix
  // lock by every change of the list or of an effect; the mix callback never
  // takes it. The list and the encoder are guarded by the mix lock; changes of
  // the list hold the effects lock as well.
  quorvane::Mutex effects_lock QUORVANE_ACQUIRED_AFTER(lock) QUORVANE_ACQUIRED_BEFORE(mix_lock);
  // Changes waiting for the effects lock; a reader lets them go first.
  std::atomic<int> effect_changes_waiting{0};
  std::array<ChannelEffect*, kMaxEffects> effects QUORVANE_GUARDED_BY(mix_lock){};
  int effect_count QUORVANE_GUARDED_BY(mix_lock) = 0;
  std::shared_ptr<ChannelTap> encoder QUORVANE_GUARDED_BY(mix_lock);
  // The effect list as a reader holding only the effects lock sees it: every
  // change holds that lock too, so the list cannot change under the reader.
  std::span<ChannelEffect* const> effects_for_reader() const QUORVANE_REQUIRES(effects_lock) QUORVANE_NO_THREAD_SAFETY_ANALYSIS {
    return {effects.data(), static_cast<size_t>(effect_count)};
  }

  // The mix callback's working set; only the device thread touches it.
  struct MixState {
    LinearResampler resampler;
    bool resampler_ready = false;
    int input_rate = 0;
    int output_rate = 0;
    std::vector<float> input;   // frames x channel_count
    std::vector<float> output;  // frames x channel_count
  } mix;

 private:
  std::atomic<FloatRing*> ring_{nullptr};
};

// A strong reference to a live channel, or null (also while it is being destroyed).
std::shared_ptr<Channel> find_channel(uint32_t handle);

// find_channel for an export: the channel, or TONIX_ERROR_HANDLE.
Result<std::shared_ptr<Channel>> lookup_channel(uint32_t handle);

// Ring sizes in frames at the channel's rate (never below 4096).
int64_t ring_frames_for(ChannelKind kind, int rate);

}  // namespace qa
