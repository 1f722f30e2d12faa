// Reading an opened stream through qs_read_pcm as the host does, bounded in time.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "e2e_world.h"

namespace qs::e2e {

// Reads a stream's frames (two samples each) as they come.
class Reader {
 public:
  explicit Reader(std::int64_t handle) : handle_(handle) {}

  // Reads until `frames` more frames arrived or the stream ended (false) or
  // `limit` passed (false); the frames go to `samples`.
  bool read(std::int64_t frames, Milliseconds limit = Milliseconds(20000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::vector<float> buffer(2 * 4096);
    while (frames > 0) {
      const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(frames, 4096));
      const std::int32_t got = QS(qs_read_pcm)(handle_, buffer.data(), want);
      if (got < 0) {
        ended_ = true;
        return false;
      }
      samples.insert(samples.end(), buffer.begin(), buffer.begin() + 2 * got);
      frames -= got;
      if (got > 0) note_audio();
      if (got == 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(Milliseconds(2));
      }
    }
    return true;
  }
  // Reads to the end of the stream; false when it did not end within `limit`.
  bool drain(Milliseconds limit = Milliseconds(30000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ended_) {
      read(1 << 20, Milliseconds(200));
      if (std::chrono::steady_clock::now() > end) return false;
    }
    return true;
  }
  std::int64_t frames() const { return static_cast<std::int64_t>(samples.size() / 2); }
  bool ended() const { return ended_; }
  // The longest time without audio, from the reader's start (just after the
  // open) to its last read that brought some.
  Milliseconds longest_silence() const { return longest_silence_; }
  // When the first audio came, from the reader's start; none before it.
  std::optional<Milliseconds> first_audio() const { return first_audio_; }

  std::vector<float> samples;

 private:
  void note_audio() {
    const auto now = std::chrono::steady_clock::now();
    longest_silence_ = std::max(longest_silence_, std::chrono::duration_cast<Milliseconds>(now - last_audio_));
    if (!first_audio_) first_audio_ = std::chrono::duration_cast<Milliseconds>(now - started_);
    last_audio_ = now;
  }

  std::int64_t handle_;
  bool ended_ = false;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_audio_ = started_;
  Milliseconds longest_silence_{0};
  std::optional<Milliseconds> first_audio_;
};

}  // namespace qs::e2e
