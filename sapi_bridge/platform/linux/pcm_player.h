// Plays synthesised utterances in order on a thread of its own, paced by the
// audio sink, with pause, purge, volume and bookmarks reached.
//
// The bridge thread opens an utterance, appends its samples and bookmarks while
// the engine synthesises them, and closes it; playback starts with the first
// samples. Ids grow by one per utterance; purge() completes every queued one.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "platform/linux/audio_sinks.h"

namespace quorvane::bridge {

class PcmPlayer {
 public:
  PcmPlayer(int sample_rate, std::unique_ptr<AudioSink> sink);
  ~PcmPlayer();
  PcmPlayer(const PcmPlayer&) = delete;
  PcmPlayer& operator=(const PcmPlayer&) = delete;

  std::uint64_t BeginUtterance();
  void Append(std::uint64_t id, std::span<const std::int16_t> samples);
  // A bookmark reached when playback passes `sample_offset` of the utterance.
  void AddBookmark(std::uint64_t id, std::uint64_t sample_offset, std::string name);
  void EndUtterance(std::uint64_t id);
  // Returns when the utterance was heard to its end or purged.
  void WaitDone(std::uint64_t id);

  void Purge();
  void Pause();
  void Resume();
  void SetVolume(std::uint16_t volume_percent) { volume_ = volume_percent; }
  // Swaps the output; the old one is released after its current write.
  void ReplaceSink(std::unique_ptr<AudioSink> sink);

  // Queued or sounding speech, paused or not.
  bool Speaking();
  // Samples handed over but not yet played, over every queued utterance.
  std::size_t SamplesAhead();
  std::optional<std::string> LastBookmark();

 private:
  struct Bookmark {
    std::uint64_t sample_offset;
    std::string name;
  };
  struct Utterance {
    std::uint64_t id;
    std::vector<std::int16_t> samples;
    std::size_t played = 0;
    std::deque<Bookmark> bookmarks;
    bool ended = false;
  };
  Utterance* Find(std::uint64_t id) QUORVANE_REQUIRES(mutex_);
  void Run();
  void ReachBookmarks(Utterance& utterance) QUORVANE_REQUIRES(mutex_);

  const std::size_t block_samples_;
  std::atomic<std::uint16_t> volume_{100};

  // sink_mutex_ is never taken while mutex_ is held. discard/pause/resume of the
  // sink need no lock.
  Mutex mutex_;
  CondVar changed_;
  std::deque<Utterance> queue_ QUORVANE_GUARDED_BY(mutex_);
  std::uint64_t next_id_ QUORVANE_GUARDED_BY(mutex_) = 1;
  std::uint64_t done_through_ QUORVANE_GUARDED_BY(mutex_) = 0;  // every id up to this one is complete
  std::uint64_t generation_ QUORVANE_GUARDED_BY(mutex_) = 0;    // grows at each purge
  bool paused_ QUORVANE_GUARDED_BY(mutex_) = false;
  bool stopping_ QUORVANE_GUARDED_BY(mutex_) = false;
  std::optional<std::string> last_bookmark_ QUORVANE_GUARDED_BY(mutex_);

  Mutex sink_mutex_;
  std::unique_ptr<AudioSink> sink_ QUORVANE_GUARDED_BY(sink_mutex_);
  AudioSink* current_sink_ = nullptr;  // sink_, read and changed by the bridge thread only

  std::thread thread_;
};

}  // namespace quorvane::bridge
