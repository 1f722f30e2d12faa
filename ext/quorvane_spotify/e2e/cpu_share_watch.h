// How much of a core a thread of this process gets while a test runs: the
// machine's slowness, measured beside the library rather than guessed.
#pragma once

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qs::e2e {

// Every half second, spins for a short while and takes the CPU time its
// thread got in it over the time that passed: 1 on an idle core, about 0.5
// beside one busy loop a core. Keeps the least share seen, the machine's
// worst moment of the run.
class CpuShareWatch {
 public:
  CpuShareWatch() : thread_([this] { watch(); }) {}
  CpuShareWatch(const CpuShareWatch&) = delete;
  CpuShareWatch& operator=(const CpuShareWatch&) = delete;
  ~CpuShareWatch() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    woken_.notify_all();
    thread_.join();
  }

  double worst_share() const { return worst_.load(); }
  // `allowance`, what an idle machine may add to a time, stretched by how
  // much less than a core the library's threads may have got at worst.
  template <typename Duration>
  Duration stretched(Duration allowance) const {
    return Duration(static_cast<typename Duration::rep>(static_cast<double>(allowance.count()) / worst_share()));
  }

 private:
  static constexpr std::chrono::milliseconds kEvery{500};
  static constexpr std::chrono::milliseconds kSpin{20};

  static std::chrono::nanoseconds thread_cpu_time() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  }

  void watch() {
    std::unique_lock lock(mutex_);
    while (!woken_.wait_for(lock, kEvery, [this] { return stopping_; })) {
      const auto wall_start = std::chrono::steady_clock::now();
      const auto cpu_start = thread_cpu_time();
      while (std::chrono::steady_clock::now() - wall_start < kSpin) {
      }
      const auto wall = std::chrono::steady_clock::now() - wall_start;
      const auto cpu = thread_cpu_time() - cpu_start;
      const double share = std::clamp(static_cast<double>(cpu.count()) / static_cast<double>(wall.count()), 0.05, 1.0);
      worst_.store(std::min(worst_.load(), share));
    }
  }

  std::mutex mutex_;
  std::condition_variable woken_;
  bool stopping_ = false;
  std::atomic<double> worst_{1.0};
  std::thread thread_;
};

}  // namespace qs::e2e
