/*
 * Keeps the latest samples of two times, a request's head once it is ready to send and a new
 * connection's set-up, and turns them into limits for the next try. answered feeds real samples
 * and silent feeds censored ones, which raise a floor until a real sample of that kind clears it;
 * limits takes per kind the largest of the caller's floor, three times the estimate and that
 * raised floor, cut at the transport's ceiling.
 */
#include "playback/fetch/link_times.h"

#include <algorithm>

namespace qs {
namespace {

// A limit is this many times the time it bounds; a set-up takes up to this
// many round trips (TCP, then TLS), where a head takes at least one.
constexpr int kLimitFactor = 3;
constexpr int kSetupRoundTrips = 3;

}  // namespace

void LatestSamples::add(std::chrono::nanoseconds sample) {
  // At most three are kept: with three held, the oldest goes before the new one, so [a, b, c] plus
  // d gives [b, c, d].
  if (samples_.size() > 2) samples_.erase(samples_.begin(), samples_.end() - 2);
  samples_.push_back(sample);
}

std::optional<std::chrono::nanoseconds> LatestSamples::estimate() const {
  switch (samples_.size()) {
    case 0: return std::nullopt;
    case 1: return samples_[0];
    case 2: return (samples_[0] + samples_[1]) / 2;
    default: break;
  }
  std::vector<std::chrono::nanoseconds> sorted = samples_;
  std::sort(sorted.begin(), sorted.end());
  // The median of three, so one stray sample, say 5 s beside 10 ms and 1.5 s, gives 1.5 s rather
  // than pulling a mean up.
  return sorted[1];
}

void LinkTimes::answered(const ExchangeProgress& progress) {
  // A try never ready to send gave neither sample; a set-up counts only when this request made its
  // connection, so a reused one adds no set-up.
  if (!progress.ready_to_send) return;
  if (progress.new_connection) setup_took(*progress.ready_to_send - progress.started);
  if (progress.head_at) head_took(*progress.head_at - *progress.ready_to_send);
}

void LinkTimes::head_took(std::chrono::nanoseconds sample) {
  head_.add(sample);
  raised_head_ = std::chrono::nanoseconds::zero();
}

void LinkTimes::setup_took(std::chrono::nanoseconds sample) {
  setup_.add(sample);
  raised_setup_ = std::chrono::nanoseconds::zero();
}

std::chrono::steady_clock::time_point LinkTimes::Limits::silent_at(std::chrono::steady_clock::time_point sent,
                                                                   const ExchangeProgress& progress) const {
  if (!progress.ready_to_send) return sent + setup;
  return *progress.ready_to_send + head;
}

std::chrono::steady_clock::time_point LinkTimes::Limits::next_look(std::chrono::steady_clock::time_point sent,
                                                                   const ExchangeProgress& progress,
                                                                   std::chrono::steady_clock::time_point now) const {
  if (progress.ready_to_send) return *progress.ready_to_send + head;
  return std::min(sent + setup, now + head);
}

void LinkTimes::silent(const Limits& limits, const ExchangeProgress& progress) {
  if (progress.ready_to_send) {
    head_silent(limits.head);
  } else {
    setup_silent(limits.setup);
  }
}

// The max keeps the larger floor when a shorter limit is let go later: silences at 1 s then 2 s
// leave 4 s.
void LinkTimes::head_silent(std::chrono::nanoseconds limit) { raised_head_ = std::max(raised_head_, 2 * limit); }

void LinkTimes::setup_silent(std::chrono::nanoseconds limit) { raised_setup_ = std::max(raised_setup_, 2 * limit); }

std::chrono::nanoseconds LinkTimes::head_time(std::chrono::nanoseconds fallback) const {
  return head_.estimate().value_or(fallback);
}

std::chrono::nanoseconds LinkTimes::setup_time(std::chrono::nanoseconds fallback) const {
  if (const std::optional<std::chrono::nanoseconds> measured = setup_.estimate()) return *measured;
  if (const std::optional<std::chrono::nanoseconds> head = head_.estimate()) return kSetupRoundTrips * *head;
  return fallback;
}

LinkTimes::Limits LinkTimes::limits(std::chrono::nanoseconds floor, std::chrono::nanoseconds fallback) const {
  const auto within_ceiling = [](std::chrono::nanoseconds limit) {
    return std::min(limit, std::chrono::nanoseconds(kLongestTransferSilence));
  };
  // For example, one head of 1.5 s and no set-up sample gives a head limit of 4.5 s and a set-up
  // limit of 3 × 3 × 1.5 s = 13.5 s, cut to the ceiling.
  return Limits{within_ceiling(std::max({floor, kLimitFactor * setup_time(fallback), raised_setup_})),
                within_ceiling(std::max({floor, kLimitFactor * head_time(fallback), raised_head_}))};
}

std::chrono::nanoseconds LinkTimes::answer_time(std::chrono::nanoseconds fallback) const {
  return setup_time(fallback) + head_time(fallback);
}

}  // namespace qs
