/*
 * Runs queued texts through eSpeak on a worker thread and passes the samples and bookmarks to a
 * PcmPlayer. Run takes one job at a time, and Synthesise calls espeak_Synth for each piece of it
 * while the global callback reaches the job through current_target under espeak_lock. Cancel and
 * the destructor increment a generation counter, which the callback and the piece loop compare
 * with the value read when the job started.
 */
#include "platform/linux/espeak_synthesizer.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <chrono>

#include "platform/linux/text_chunks.h"

namespace quorvane::bridge {
namespace {

// About ten seconds of speech a piece: synthesised in well under a second, so a
// request that needs the engine meanwhile waits at most that long.
constexpr std::size_t kPieceBytes = 240;
// Synthesis waits while the player reports more than this many seconds of samples ahead.
constexpr int kSecondsAhead = 3;
constexpr std::chrono::milliseconds kRoomPoll(10);

// What the synthesis callback needs; it runs on the synthesis thread inside espeak_Synth.
struct SynthesisTarget {
  PcmPlayer* player;
  std::uint64_t utterance;
  int sample_rate;
  std::uint64_t piece_start;  // samples of the utterance before this piece
  std::uint64_t samples = 0;  // samples of this piece so far
  const std::atomic<std::uint64_t>* generation;
  // This is the generation Run read when it took the job. Any later change means the job was
  // cancelled or the synthesiser is stopping.
  std::uint64_t started_generation;
};

SynthesisTarget* current_target QUORVANE_GUARDED_BY(espeak_lock) = nullptr;

// Runs inside espeak_Synth, which is called with the eSpeak lock held.
int OnSynthesised(short* samples, int count, espeak_EVENT* events) QUORVANE_REQUIRES(espeak_lock) {
  SynthesisTarget* target = current_target;
  if (!target) return 0;
  if (*target->generation != target->started_generation) return 1;  // cancelled: abort
  for (espeak_EVENT* event = events; event && event->type != espeakEVENT_LIST_TERMINATED;
       ++event) {
    if (event->type == espeakEVENT_MARK && event->id.name) {
      // Converts the event's position in milliseconds to samples. For example, 500 ms at 22050 Hz
      // is sample 11025 of this piece, which piece_start then moves into the utterance.
      const std::uint64_t offset =
          static_cast<std::uint64_t>(std::max(event->audio_position, 0)) *
          static_cast<std::uint64_t>(target->sample_rate) / 1000;
      target->player->AddBookmark(target->utterance, target->piece_start + offset,
                                   event->id.name);
    }
  }
  if (samples && count > 0) {
    target->player->Append(target->utterance,
                           std::span<const std::int16_t>(samples, static_cast<std::size_t>(count)));
    target->samples += static_cast<std::uint64_t>(count);
  }
  return 0;
}

}  // namespace

EspeakSynthesizer::EspeakSynthesizer(PcmPlayer& player, int sample_rate)
    : player_(player), sample_rate_(sample_rate), thread_([this] { Run(); }) {
  MutexLock lock(espeak_lock);
  espeak_SetSynthCallback(OnSynthesised);
}

EspeakSynthesizer::~EspeakSynthesizer() {
  // stopping_ ends Run's wait, and incrementing the generation stops a job in progress at its next
  // callback or piece.
  stopping_ = true;
  ++generation_;
  queued_.notify_all();
  thread_.join();
}

void EspeakSynthesizer::Enqueue(std::uint64_t id, std::string utf8, bool markup) {
  {
    MutexLock lock(mutex_);
    jobs_.push_back({id, std::move(utf8), markup});
  }
  queued_.notify_all();
}

void EspeakSynthesizer::Cancel() {
  MutexLock lock(mutex_);
  jobs_.clear();
  // A job Run has already taken is no longer in the queue, so only the generation change stops it.
  ++generation_;
}

void EspeakSynthesizer::Run() {
  while (true) {
    Job job;
    std::uint64_t generation;
    {
      MutexLock lock(mutex_);
      queued_.wait(mutex_, [&]() QUORVANE_REQUIRES(mutex_) { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      generation = generation_;
    }
    Synthesise(job, generation);
    // This is also called after a cancelled job, because Synthesise then returns early.
    player_.EndUtterance(job.id);
  }
}

void EspeakSynthesizer::Synthesise(const Job& job, std::uint64_t generation) {
  const std::size_t most_ahead = static_cast<std::size_t>(sample_rate_) * kSecondsAhead;
  std::uint64_t utterance_samples = 0;
  for (std::string_view piece : SplitForSynthesis(job.text, kPieceBytes, job.markup)) {
    // This loop polls rather than waits on a signal, so a cancel ends the wait within one
    // kRoomPoll.
    while (player_.SamplesAhead() > most_ahead && generation_ == generation) {
      std::this_thread::sleep_for(kRoomPoll);
    }
    if (generation_ != generation) return;
    // The copy supplies the NUL terminator, and the size passed to espeak_Synth counts it.
    const std::string terminated(piece);
    SynthesisTarget target{&player_, job.id, sample_rate_, utterance_samples, 0, &generation_,
                           generation};
    {
      MutexLock lock(espeak_lock);
      current_target = &target;
      unsigned int unique_id = 0;
      espeak_Synth(terminated.c_str(), terminated.size() + 1, 0, POS_CHARACTER, 0,
                   espeakCHARS_UTF8 | (job.markup ? espeakSSML : 0), &unique_id, nullptr);
      current_target = nullptr;
    }
    // The next piece's bookmarks are offset by all the samples produced so far.
    utterance_samples += target.samples;
  }
}

}  // namespace quorvane::bridge
