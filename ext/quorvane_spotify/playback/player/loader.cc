/*
 * Implements the player's handle on one pending load. poll takes a result either stored by a wait
 * that arm started or received directly, then marks the loader finished. A track that arrives
 * takes over the stop source, so dropping the track later stops its load. Until then, destroying
 * or overwriting an unfinished loader requests a stop.
 */
#include "playback/player/loader.h"

#include <utility>

#include "playback/player/wake_handler.h"

namespace qs {

Loader::Loader(OneShot<LoadedTrack>::Receiver receiver, std::stop_source stop)
    : receiver_(std::move(receiver)),
      arrived_(std::make_shared<std::optional<Result<LoadedTrack>>>()),
      stop_(std::move(stop)) {}

// This loader's own unfinished load is told to stop before it takes over the other's load.
Loader& Loader::operator=(Loader&& other) noexcept {
  if (this == &other) return *this;
  stop_unfinished();
  receiver_ = std::move(other.receiver_);
  arrived_ = std::move(other.arrived_);
  finished_ = other.finished_;
  stop_ = std::move(other.stop_);
  return *this;
}

Loader::~Loader() { stop_unfinished(); }

void Loader::stop_unfinished() {
  if (!finished_) stop_.request_stop();
}

std::optional<LoaderResult> Loader::poll() {
  std::optional<Result<LoadedTrack>> outcome;
  if (arrived_->has_value()) {
    // swap hands out the stored result and leaves arrived_ empty, so it is not handed out twice.
    outcome.swap(*arrived_);
  } else {
    outcome = receiver_.try_receive();
  }
  if (!outcome) return std::nullopt;
  finished_ = true;
  // A load that failed dropped its sender: the error says only that.
  if (!outcome->has_value()) return LoaderResult();
  LoadedTrack& track = **outcome;
  // From now on the track's holder stops its file, by dropping it.
  track.load_stop = StopWhenDropped(std::exchange(stop_, std::stop_source(std::nostopstate)));
  return LoaderResult(std::move(track));
}

void Loader::arm(const asio::any_io_executor& executor, asio::cancellation_slot cancel, std::function<void()> woken) {
  receiver_.async_receive(WakeHandler<Result<LoadedTrack>>(
      executor, cancel,
      [arrived = arrived_, woken = std::move(woken)](std::error_code error, Result<LoadedTrack> result) mutable {
        // A cancelled wait (error set) stores nothing but still calls `woken`.
        if (!error) arrived->emplace(std::move(result));
        woken();
      }));
}

}  // namespace qs
