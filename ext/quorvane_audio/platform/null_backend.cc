/*
 * Provides audio devices with no hardware behind them. Each device calls the request's callback
 * either from its own timer thread, every 10 ms with rate/100 frames, or, in manual mode, only
 * when render_manual hands it a buffer. The manual flag is process-wide and is read when a device
 * is opened, so changing it affects only devices opened afterwards. start, stop and every callback
 * call hold the device's lock, so once stop returns no callback is in progress.
 */
#include "platform/null_backend.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "src/core/lock_order.h"

namespace qa {
namespace {

std::atomic<bool> g_manual_mode{false};

class NullDevice final : public BackendDevice {
 public:
  // One period is 10 ms of frames: 48000 Hz gives 480, 44100 gives 441, and rates below 100 give
  // 1. The buffer holds frames times channels floats, for example 480 × 2 = 960.
  NullDevice(const DeviceRequest& request, bool manual)
      : request_(request), manual_(manual),
        period_frames_(request.rate / 100 > 0 ? request.rate / 100 : 1),
        buffer_(static_cast<size_t>(period_frames_) * static_cast<size_t>(request.channels)) {}

  // closing_ is set under the lock so the thread's wait predicates see it. The thread is joined
  // before any member is destroyed, since it uses this.
  ~NullDevice() override {
    {
      quorvane::MutexLock guard(lock_);
      closing_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  int rate() const override { return request_.rate; }
  int channels() const override { return request_.channels; }
  bool manual() const { return manual_; }

  bool start() override {
    quorvane::MutexLock guard(lock_);
    running_ = true;
    // The first tick comes one period after start, so time spent stopped is not made up.
    next_tick_ = Clock::now() + kPeriod;
    // The thread is created once and survives stop/start; while stopped it sleeps in run's first
    // wait. If creation throws, the device stays stopped and start reports false.
    if (!manual_ && !thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (...) {
        running_ = false;
        return false;
      }
    }
    wake_.notify_all();
    return true;
  }

  void stop() override {
    // The callback runs under lock_, so once we hold it no callback runs.
    quorvane::MutexLock guard(lock_);
    running_ = false;
  }

  bool render(float* samples, int frames) {
    quorvane::MutexLock guard(lock_);
    // While stopped, the callback is not called and samples are left untouched.
    if (!running_) return false;
    request_.callback(request_.user_data, samples, frames);
    return true;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kPeriod = std::chrono::milliseconds(10);

  void run() {
    quorvane::MutexLock guard(lock_);
    while (!closing_) {
      if (!running_) {
        wake_.wait(lock_, [this]() QUORVANE_REQUIRES(lock_) { return closing_ || running_; });
        continue;
      }
      // True means closing or stopped, so the loop re-checks instead of ticking; false means the
      // deadline passed.
      if (wake_.wait_until(lock_, next_tick_, [this]() QUORVANE_REQUIRES(lock_) { return closing_ || !running_; })) continue;
      request_.callback(request_.user_data, buffer_.data(), period_frames_);
      // Stepping from the previous deadline rather than from now keeps the long-run rate; a lag of
      // up to 100 ms is made up with back-to-back callbacks.
      next_tick_ += kPeriod;
      // Far behind (a stall, a debugger): start counting again from now.
      if (Clock::now() - next_tick_ > 10 * kPeriod) next_tick_ = Clock::now() + kPeriod;
    }
  }

  const DeviceRequest request_;
  const bool manual_;
  const int period_frames_;
  std::vector<float> buffer_;  // used only by the timer thread
  // Held during callbacks, which try the mix lock; start and stop come under
  // the devices lock or the recorder lock.
  quorvane::Mutex lock_ QUORVANE_ACQUIRED_AFTER(devices_lock) QUORVANE_ACQUIRED_BEFORE(mix_lock);
  quorvane::CondVar wake_;
  bool running_ QUORVANE_GUARDED_BY(lock_) = false;
  bool closing_ QUORVANE_GUARDED_BY(lock_) = false;
  Clock::time_point next_tick_ QUORVANE_GUARDED_BY(lock_);
  std::thread thread_;
};

}  // namespace

std::unique_ptr<BackendDevice> NullBackend::open(const DeviceRequest& request) {
  // list_index and period_frames play no part here.
  if (request.rate <= 0 || request.channels <= 0 || request.callback == nullptr) return nullptr;
  return std::make_unique<NullDevice>(request, g_manual_mode.load());
}

void NullBackend::set_manual_mode(bool manual) { g_manual_mode.store(manual); }

bool NullBackend::render_manual(BackendDevice& device, float* samples, int frames) {
  // Fails for devices from other backends and for null devices opened in timer mode.
  auto* null_device = dynamic_cast<NullDevice*>(&device);
  if (null_device == nullptr || !null_device->manual()) return false;
  return null_device->render(samples, frames);
}

}  // namespace qa
