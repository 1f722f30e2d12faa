// Reading an opened stream through qs_read_pcm as the host does, bounded in
// time, and leaving one stream for another.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <utility>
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
  std::int64_t handle() const { return handle_; }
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

// Reads a stream as a host playing it in real time does: an audio device's
// callback takes one period of frames every period, whatever is there. What
// a period lacks once audio has come is heard as a gap.
class RealTimeHost {
 public:
  static constexpr std::int64_t kRate = 44100;

  explicit RealTimeHost(std::int64_t handle, Milliseconds period = Milliseconds(100))
      : handle_(handle), period_frames_(kRate * period.count() / 1000), period_(period) {}

  // Plays until the stream ends (true) or `limit` passed (false).
  bool play(Milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ended_) {
      if (std::chrono::steady_clock::now() > end) return false;
      play_period();
    }
    return true;
  }
  // Plays for `duration`, or until the stream ends.
  void play_for(Milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (!ended_ && std::chrono::steady_clock::now() < end) play_period();
  }
  // Plays until no audio came for `quiet` after some did (true), or the
  // stream ended or `limit` passed (false).
  bool play_until_quiet(Milliseconds quiet, Milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    auto last_audio = std::chrono::steady_clock::now();
    std::int64_t heard = frames();
    while (!ended_ && std::chrono::steady_clock::now() < end) {
      play_period();
      if (frames() != heard) {
        heard = frames();
        last_audio = std::chrono::steady_clock::now();
      } else if (heard > 0 && std::chrono::steady_clock::now() - last_audio >= quiet) {
        return true;
      }
    }
    return false;
  }
  bool ended() const { return ended_; }
  // After a pause of its own: the periods go on from now, not from where they
  // stopped, and a gap under way ends with the pause.
  void resume() {
    next_callback_ = std::chrono::steady_clock::now();
    gap_frames_ = 0;
  }

  std::int64_t frames() const { return static_cast<std::int64_t>(samples.size() / 2); }
  // The longest run of frames missing from the periods once audio had come.
  Milliseconds longest_gap() const { return Milliseconds(longest_gap_frames_ * 1000 / kRate); }
  // Each run of missing frames once audio had come: the period it began in,
  // and how long it lasted.
  struct Gap {
    std::chrono::steady_clock::time_point began;
    Milliseconds length{0};
  };
  const std::vector<Gap>& gaps() const { return gaps_; }
  // When the period that took frame `frame` came; nothing before it came.
  std::optional<std::chrono::steady_clock::time_point> heard_at(std::int64_t frame) const {
    for (const auto& [at, frames_then] : periods_) {
      if (frames_then > frame) return at;
    }
    return std::nullopt;
  }

  std::vector<float> samples;

 private:
  // Sleeps to the next period's callback, which takes what is there.
  void play_period() {
    next_callback_ += period_;
    std::this_thread::sleep_until(next_callback_);
    std::vector<float> buffer(static_cast<std::size_t>(2 * period_frames_));
    std::int64_t got = 0;
    while (got < period_frames_) {
      const std::int32_t read =
          QS(qs_read_pcm)(handle_, buffer.data(), static_cast<std::int32_t>(period_frames_ - got));
      if (read < 0) ended_ = true;
      if (read <= 0) break;
      samples.insert(samples.end(), buffer.begin(), buffer.begin() + 2 * read);
      got += read;
    }
    periods_.emplace_back(next_callback_, frames());
    heard_ = heard_ || got > 0;
    if (!heard_ || ended_) return;
    if (got < period_frames_ && gap_frames_ == 0) gaps_.push_back(Gap{next_callback_});
    gap_frames_ = got == period_frames_ ? 0 : gap_frames_ + period_frames_ - got;
    if (gap_frames_ > 0) gaps_.back().length = Milliseconds(gap_frames_ * 1000 / kRate);
    longest_gap_frames_ = std::max(longest_gap_frames_, gap_frames_);
  }

  std::int64_t handle_;
  const std::int64_t period_frames_;
  const Milliseconds period_;
  std::chrono::steady_clock::time_point next_callback_ = std::chrono::steady_clock::now();
  bool ended_ = false;
  bool heard_ = false;  // audio has come
  std::int64_t gap_frames_ = 0;
  std::int64_t longest_gap_frames_ = 0;
  std::vector<Gap> gaps_;
  // Each period's callback, and the frames heard by its end.
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::int64_t>> periods_;
};

// The tone file's requests so far, as the helper counted them.
inline int tone_file_requests(E2eWorld& world) {
  return world.helper.record()["cdn_requests_by_path"].value("/audio/tones", 0);
}

// The host left the tone track at `left`, its file asked `asked_before` times
// by then, and opens the echo track: its first audio must come within 2 s of
// the open, and the tone file be asked at most once more (a request already
// under way) by 4 s after leaving, past the download's longest back-off.
// Both are recorded. Gives the echo track's reader, nothing when it did not
// open.
inline std::optional<Reader> open_echo_after_leaving(E2eWorld& world, std::chrono::steady_clock::time_point left,
                                                     int asked_before) {
  const auto opened = std::chrono::steady_clock::now();
  const std::int64_t echo = QS(qs_open)(echo_uri().c_str(), 0);
  EXPECT_GT(echo, 0) << world.log();
  if (echo <= 0) return std::nullopt;
  Reader next(echo);
  EXPECT_TRUE(next.read(1, Milliseconds(20000))) << world.log();
  const auto first_audio = std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now() - opened);
  ::testing::Test::RecordProperty("first_audio_after_open_ms", static_cast<int>(first_audio.count()));
  EXPECT_LT(first_audio, Milliseconds(2000));

  std::this_thread::sleep_until(left + Milliseconds(4000));
  const int asked_after_leaving = tone_file_requests(world) - asked_before;
  ::testing::Test::RecordProperty("old_file_requests_after_leaving", asked_after_leaving);
  EXPECT_LE(asked_after_leaving, 1) << world.helper.record();
  return next;
}

}  // namespace qs::e2e
