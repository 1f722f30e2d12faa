#include "platform/linux/audio_sinks.h"

#include <SDL.h>

#include <chrono>

#include "common/mutex.h"

namespace quorvane::bridge {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How much audio the device queue may hold ahead of the listener: enough to ride
// out scheduling hiccups, little enough that STOP and PAUSE are heard at once.
constexpr std::chrono::milliseconds kDeviceLead(60);

class DeviceSink final : public AudioSink {
 public:
  DeviceSink(SDL_AudioDeviceID device, int sample_rate)
      : device_(device),
        lead_bytes_(static_cast<Uint32>(sample_rate * kDeviceLead.count() / 1000 * 2)) {}
  ~DeviceSink() override { SDL_CloseAudioDevice(device_); }

  void Write(std::span<const std::int16_t> samples) override {
    SDL_QueueAudio(device_, samples.data(), static_cast<Uint32>(samples.size_bytes()));
    while (SDL_GetQueuedAudioSize(device_) > lead_bytes_ && !Paused()) SDL_Delay(5);
  }
  void Drain() override {
    while (SDL_GetQueuedAudioSize(device_) > 0 && !Paused()) SDL_Delay(5);
  }
  void Discard() override { SDL_ClearQueuedAudio(device_); }
  void Pause() override { SDL_PauseAudioDevice(device_, 1); }
  void Resume() override { SDL_PauseAudioDevice(device_, 0); }

 private:
  bool Paused() { return SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PAUSED; }
  SDL_AudioDeviceID device_;
  Uint32 lead_bytes_;
};

// Sleeps as long as the samples would sound; keeps its own timeline so that
// many short writes do not drift.
class SilentSink final : public AudioSink {
 public:
  explicit SilentSink(int sample_rate) : sample_rate_(sample_rate) {}

  void Write(std::span<const std::int16_t> samples) override {
    MutexLock lock(mutex_);
    const auto now = SteadyClock::now();
    if (due_ < now) due_ = now;
    due_ += std::chrono::microseconds(static_cast<std::int64_t>(samples.size()) * 1000000 /
                                      sample_rate_);
    const std::uint64_t generation = generation_;
    woken_.wait_until(mutex_, due_,
                      [&]() QUORVANE_REQUIRES(mutex_) { return generation_ != generation; });
  }
  void Drain() override {}
  void Discard() override {
    MutexLock lock(mutex_);
    ++generation_;
    due_ = SteadyClock::now();
    woken_.notify_all();
  }
  // The player stops writing while paused; pacing restarts from the moment of resume.
  void Pause() override {}
  void Resume() override {
    MutexLock lock(mutex_);
    due_ = SteadyClock::now();
  }

 private:
  const int sample_rate_;
  Mutex mutex_;
  CondVar woken_;
  SteadyClock::time_point due_ QUORVANE_GUARDED_BY(mutex_){};
  std::uint64_t generation_ QUORVANE_GUARDED_BY(mutex_) = 0;
};

}  // namespace

std::unique_ptr<AudioSink> OpenDeviceSink(int sample_rate) {
  // Initialised once and kept: the subsystem is shared by every device the bridge opens.
  static const bool audio_ready = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (!audio_ready) return nullptr;
  SDL_AudioSpec wanted{};
  wanted.freq = sample_rate;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 1;
  wanted.samples = 512;
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
  if (device == 0) return nullptr;
  SDL_PauseAudioDevice(device, 0);
  return std::make_unique<DeviceSink>(device, sample_rate);
}

std::unique_ptr<AudioSink> MakeSilentSink(int sample_rate) {
  return std::make_unique<SilentSink>(sample_rate);
}

}  // namespace quorvane::bridge
