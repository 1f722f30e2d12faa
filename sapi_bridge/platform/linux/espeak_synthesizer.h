// Synthesises queued texts with eSpeak NG on a thread of its own and hands the
// samples to the player, piece by piece and never more than a few seconds ahead of
// what is heard: speech starts at once and a long text costs little memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>

#include "common/mutex.h"
#include "platform/linux/pcm_player.h"

namespace quorvane::bridge {

// eSpeak NG is not thread-safe: every call of it, on any thread, holds this lock.
// Never destroyed: a thread may still speak while the process exits.
inline Mutex espeak_lock{Mutex::kNeverDestroyed};

class EspeakSynthesizer {
 public:
  EspeakSynthesizer(PcmPlayer& player, int sample_rate);
  ~EspeakSynthesizer();
  EspeakSynthesizer(const EspeakSynthesizer&) = delete;
  EspeakSynthesizer& operator=(const EspeakSynthesizer&) = delete;

  // Synthesises `utf8` into the player's utterance `id`, then ends that utterance.
  // `markup`: the text is SSML.
  void Enqueue(std::uint64_t id, std::string utf8, bool markup);
  // Drops every queued text and aborts the piece being synthesised.
  void Cancel();

 private:
  struct Job {
    std::uint64_t id;
    std::string text;
    bool markup;
  };
  void Run();
  void Synthesise(const Job& job, std::uint64_t generation);

  PcmPlayer& player_;
  const int sample_rate_;
  std::atomic<std::uint64_t> generation_{0};  // grows at each cancel
  std::atomic<bool> stopping_{false};

  Mutex mutex_;
  CondVar queued_;
  std::deque<Job> jobs_ QUORVANE_GUARDED_BY(mutex_);

  std::thread thread_;
};

}  // namespace quorvane::bridge
