// Plays synthesised utterances in order on a thread of its own, paced by the
// audio sink, with pause, purge, volume and bookmarks reached.
//
// The bridge thread opens an utterance, appends its samples and bookmarks while
// the engine synthesises them, and closes it; playback starts with the first
// samples. Ids grow by one per utterance; purge() completes every queued one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_sinks.h"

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
  Utterance* Find(std::uint64_t id);  // mutex_ held
  void Run();
  void ReachBookmarks(Utterance& utterance);  // mutex_ held

  const std::size_t block_samples_;
  std::atomic<std::uint16_t> volume_{100};

  // mutex_ guards every field below it but sink_; sink_mutex_ guards sink_ and is
  // never taken while mutex_ is held. discard/pause/resume of the sink need no lock.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Utterance> queue_;
  std::uint64_t next_id_ = 1;
  std::uint64_t done_through_ = 0;  // every id up to this one is complete
  std::uint64_t generation_ = 0;    // grows at each purge
  bool paused_ = false;
  bool stopping_ = false;
  std::optional<std::string> last_bookmark_;

  std::mutex sink_mutex_;
  std::unique_ptr<AudioSink> sink_;
  AudioSink* current_sink_ = nullptr;  // sink_, read and changed by the bridge thread only

  std::thread thread_;
};

}  // namespace quorvane::bridge
