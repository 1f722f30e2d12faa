// What one file's open and range requests have learnt of the link they
// ride: how long a request takes from being ready to send to its response
// head, and how long a new connection takes to set up before its request is
// ready to send;
// and from these, how long a request may go without news before it counts as
// silent.
//
//   LinkTimes times;
//   times.answered(response.progress);              // the samples an answer gives
//   const LinkTimes::Limits limits = times.limits(params.head_silence, fallback);
//   ... look again at limits.next_look(sent, pending.progress(), now); no head
//   ... by limits.silent_at(sent, pending.progress()):
//   times.silent(limits, pending.progress());       // a censored sample of its kind
//
// A limit is three times the time it bounds (the latest three samples: one
// gives itself, two their mean, three their median), at least the floor. A
// head that comes late is a sample like any other. A try let go before its
// head is a sample censored at its limit: the next limit of that kind is at
// least twice it, until a sample of that kind comes. Every limit stops at
// the transport's speed floor (kLongestTransferSilence, 10 s), which ends
// any transfer silent that long whatever its caller allows; a waiting
// reader's own limit may end it sooner (range_tries.h). Head and set-up samples are kept apart,
// so a new connection's TCP and TLS set-up is not counted against an answer
// over a connection that is ready; before any set-up sample a set-up is
// allowed three times the head's time (three round trips, where a head over
// a ready connection takes at least one). Before any sample at all, the time
// to first byte measured elsewhere stands for both: from a request's send to
// its head, it spans the set-up of a connection made for it, so it bounds
// either, and a host that never lets a connection set up costs no more than
// that time's limit.
//
// Threading: plain values; a file's LinkTimes is guarded by its status lock.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "session/http/http_transport.h"

namespace qs {

// The latest three samples of a time, and their estimate.
class LatestSamples {
 public:
  void add(std::chrono::nanoseconds sample);
  // Nothing before the first sample.
  std::optional<std::chrono::nanoseconds> estimate() const;

 private:
  std::vector<std::chrono::nanoseconds> samples_;  // oldest first
};

class LinkTimes {
 public:
  struct Limits {
    std::chrono::nanoseconds setup{0};  // from the try's send until it is ready to send
    std::chrono::nanoseconds head{0};   // from then until its head

    // When a try sent at `sent` that has got this far counts as silent: at
    // its set-up's limit while it is not ready to send, else at its head's
    // from when it was.
    std::chrono::steady_clock::time_point silent_at(std::chrono::steady_clock::time_point sent,
                                                    const ExchangeProgress& progress) const;
    // When to look at such a try again at `now`. Nothing tells when it is
    // ready to send: while it is not, no later than a head's limit from now,
    // so one that became ready meanwhile is seen before its head's limit ends.
    std::chrono::steady_clock::time_point next_look(std::chrono::steady_clock::time_point sent,
                                                    const ExchangeProgress& progress,
                                                    std::chrono::steady_clock::time_point now) const;
  };

  // The samples of an answered request: its head's time once out, and its
  // connection's set-up when it made one.
  void answered(const ExchangeProgress& progress);
  void head_took(std::chrono::nanoseconds sample);
  void setup_took(std::chrono::nanoseconds sample);
  // A try was let go, or hedged, at its limit of that kind.
  void head_silent(std::chrono::nanoseconds limit);
  void setup_silent(std::chrono::nanoseconds limit);
  // The same for a try that fell silent with `limits` once this far: at its
  // head's limit once it was ready to send, else at its set-up's.
  void silent(const Limits& limits, const ExchangeProgress& progress);

  // The limits of a try going out now, at least `floor`; `fallback`, a time
  // to first byte measured elsewhere, stands for what was not measured yet
  // (see above).
  Limits limits(std::chrono::nanoseconds floor, std::chrono::nanoseconds fallback) const;
  // How long a request on a new connection takes to its head.
  std::chrono::nanoseconds answer_time(std::chrono::nanoseconds fallback) const;

 private:
  std::chrono::nanoseconds head_time(std::chrono::nanoseconds fallback) const;
  std::chrono::nanoseconds setup_time(std::chrono::nanoseconds fallback) const;

  LatestSamples head_;
  LatestSamples setup_;
  // The censored samples' floors: twice the last limit let go, until a sample.
  std::chrono::nanoseconds raised_head_{0};
  std::chrono::nanoseconds raised_setup_{0};
};

}  // namespace qs
