/*
 * Plays a queue of utterances on a player thread. Callers add samples and bookmarks under mutex_.
 * Run copies at most one block at a time from the front utterance, scales it by the volume, and
 * writes it with mutex_ released and sink_mutex_ held, so the sink's pacing never blocks callers.
 * An utterance is popped and done_through_ raised once all of it has been written and the sink has
 * drained, or at once in EndUtterance when it is empty and at the front; WaitDone sleeps on
 * changed_ for that. Purge bumps generation_, which makes Run drop the progress of a block or
 * drain it was in when the queue changed.
 */
#include "platform/linux/pcm_player.h"

#include <algorithm>
#include <utility>

namespace quorvane::bridge {

// 20 ms per write: the granularity of pause on a silent output.
PcmPlayer::PcmPlayer(int sample_rate, std::unique_ptr<AudioSink> sink)
    : block_samples_(static_cast<std::size_t>(std::max(sample_rate / 50, 1))),
      sink_(std::move(sink)),
      current_sink_(sink_.get()),
      thread_([this] { Run(); }) {}

// stopping_ is set under the lock so Run's wait predicate sees it. The sink is told to discard
// before the join, so the thread does not have to play out what the sink holds.
PcmPlayer::~PcmPlayer() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  current_sink_->Discard();
  thread_.join();
}

// Ids start at 1 and grow by one, so a done_through_ of 0 means no utterance is complete yet.
std::uint64_t PcmPlayer::BeginUtterance() {
  MutexLock lock(mutex_);
  Utterance utterance;
  utterance.id = next_id_;
  queue_.push_back(std::move(utterance));
  return next_id_++;
}

// Answers null once the utterance has been popped or purged; callers then drop their input.
PcmPlayer::Utterance* PcmPlayer::Find(std::uint64_t id) {
  for (Utterance& utterance : queue_) {
    if (utterance.id == id) return &utterance;
  }
  return nullptr;
}

void PcmPlayer::Append(std::uint64_t id, std::span<const std::int16_t> samples) {
  {
    MutexLock lock(mutex_);
    Utterance* utterance = Find(id);
    if (!utterance) return;  // purged meanwhile
    utterance->samples.insert(utterance->samples.end(), samples.begin(), samples.end());
  }
  changed_.notify_all();
}

// The offset may lie beyond the samples appended so far. The bookmark is reached when playback
// passes it, or when the ended utterance has been played out.
void PcmPlayer::AddBookmark(std::uint64_t id, std::uint64_t sample_offset, std::string name) {
  MutexLock lock(mutex_);
  if (Utterance* utterance = Find(id)) {
    utterance->bookmarks.push_back({sample_offset, std::move(name)});
  }
}

void PcmPlayer::EndUtterance(std::uint64_t id) {
  {
    MutexLock lock(mutex_);
    Utterance* utterance = Find(id);
    if (!utterance) return;
    utterance->ended = true;
    // Nothing to play and nothing before it: complete it now, so that STATUS right
    // after a STOP does not see speech that is already over.
    if (utterance->samples.empty() && utterance == &queue_.front()) {
      ReachBookmarks(*utterance);
      // max keeps done_through_ from moving backwards.
      done_through_ = std::max(done_through_, id);
      queue_.pop_front();
    }
  }
  changed_.notify_all();
}

void PcmPlayer::WaitDone(std::uint64_t id) {
  MutexLock lock(mutex_);
  // Because ids grow in order, utterance 5 counts as done once done_through_ is at least 5. That
  // covers both normal completion and a purge that raised done_through_ past it.
  changed_.wait(mutex_, [&]() QUORVANE_REQUIRES(mutex_) { return done_through_ >= id || stopping_; });
}

void PcmPlayer::Purge() {
  {
    MutexLock lock(mutex_);
    // Raising done_through_ to the last queued id wakes every waiter on a queued utterance. The
    // generation bump tells Run to throw away the result of a write or drain it is in.
    if (!queue_.empty()) done_through_ = std::max(done_through_, queue_.back().id);
    queue_.clear();
    ++generation_;
  }
  changed_.notify_all();
  current_sink_->Discard();
}

void PcmPlayer::Pause() {
  {
    MutexLock lock(mutex_);
    paused_ = true;
  }
  current_sink_->Pause();
}

void PcmPlayer::Resume() {
  {
    MutexLock lock(mutex_);
    paused_ = false;
  }
  current_sink_->Resume();
  changed_.notify_all();
}

void PcmPlayer::ReplaceSink(std::unique_ptr<AudioSink> sink) {
  {
    MutexLock lock(mutex_);
    // A new sink is paused before it takes over while playback is paused, so it does not sound
    // until Resume.
    if (paused_) sink->Pause();
  }
  current_sink_ = sink.get();
  std::unique_ptr<AudioSink> old;
  {
    MutexLock lock(sink_mutex_);
    // The old sink is destroyed only after sink_mutex_ is released, so a write Run has in progress
    // on it finishes first.
    old = std::exchange(sink_, std::move(sink));
  }
}

bool PcmPlayer::Speaking() {
  MutexLock lock(mutex_);
  return !queue_.empty();
}

std::size_t PcmPlayer::SamplesAhead() {
  MutexLock lock(mutex_);
  std::size_t ahead = 0;
  // With utterances of 100 samples (40 played) and 30 samples (none played), this gives 60 + 30 =
  // 90.
  for (const Utterance& utterance : queue_) ahead += utterance.samples.size() - utterance.played;
  return ahead;
}

std::optional<std::string> PcmPlayer::LastBookmark() {
  MutexLock lock(mutex_);
  return last_bookmark_;
}

// A bookmark is reached once played covers its offset. When the utterance has ended and is played
// out, all remaining bookmarks, even those past the end, are reached in order, and last_bookmark_
// keeps the last one.
void PcmPlayer::ReachBookmarks(Utterance& utterance) {
  const bool finished = utterance.ended && utterance.played == utterance.samples.size();
  while (!utterance.bookmarks.empty() &&
         (finished || utterance.bookmarks.front().sample_offset <= utterance.played)) {
    last_bookmark_ = std::move(utterance.bookmarks.front().name);
    utterance.bookmarks.pop_front();
  }
}

void PcmPlayer::Run() {
  std::vector<std::int16_t> block;
  MutexLock lock(mutex_);
  while (true) {
    // Wakes on stop, or when not paused and the front utterance has unplayed samples or has ended.
    changed_.wait(mutex_, [&]() QUORVANE_REQUIRES(mutex_) {
      if (stopping_) return true;
      if (paused_ || queue_.empty()) return false;
      const Utterance& front = queue_.front();
      return front.played < front.samples.size() || front.ended;
    });
    if (stopping_) return;
    Utterance& front = queue_.front();
    const std::uint64_t generation = generation_;
    const std::uint64_t id = front.id;

    if (front.played == front.samples.size()) {
      // Everything handed over: wait until it has been heard, then complete it.
      mutex_.unlock();
      {
        MutexLock sink_lock(sink_mutex_);
        sink_->Drain();
      }
      mutex_.lock();
      // After the drain, a purge, a pause or a different front means this utterance is not
      // completed now; the loop re-checks from the top.
      if (generation != generation_ || paused_ || queue_.empty() || queue_.front().id != id) {
        continue;
      }
      ReachBookmarks(queue_.front());
      queue_.pop_front();
      done_through_ = std::max(done_through_, id);
      changed_.notify_all();
      continue;
    }

    // At 1000 Hz a block is 20 samples, so 50 samples are written as 20, 20 and 10.
    const std::size_t count = std::min(block_samples_, front.samples.size() - front.played);
    const std::int32_t volume = volume_;
    block.assign(front.samples.begin() + static_cast<std::ptrdiff_t>(front.played),
                 front.samples.begin() + static_cast<std::ptrdiff_t>(front.played + count));
    // The product is taken in int, so a full-scale sample times 100 does not overflow: 1000 at
    // volume 50 becomes 500.
    for (std::int16_t& sample : block) sample = static_cast<std::int16_t>(sample * volume / 100);
    mutex_.unlock();
    {
      MutexLock sink_lock(sink_mutex_);
      sink_->Write(block);
    }
    mutex_.lock();
    // After a purge the front may be another utterance or none at all, so played is not advanced.
    if (generation != generation_) continue;  // purged while it played
    Utterance& same = queue_.front();
    same.played += count;
    ReachBookmarks(same);
  }
}

}  // namespace quorvane::bridge
