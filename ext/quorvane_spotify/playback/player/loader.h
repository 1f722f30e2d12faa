// The pending result of one track load, as the player holds it: a
// LoadedTrack, or a failure without detail (the load dropped its sending end;
// the reason is in the log).
//
//   auto [sender, receiver] = OneShot<LoadedTrack>::create();
//   std::stop_source stop;                   // the load thread watches stop.get_token()
//   Loader loader(std::move(receiver), std::move(stop));  // it keeps `sender`
//   ...
//   if (std::optional<LoaderResult> result = loader.poll()) ...  // finished
//
// A loader dropped or replaced before its load finished asks the load to
// stop: nobody waits for it any more (a seek while loading replaced it, a
// stop or another track came), so it stops asking the network for its file.
// A track that arrives takes the stop along (LoadedTrack::load_stop): the
// player dropping the track later stops its file's download the same way.
//
// Threading: the player thread alone polls and arms a loader; the load's
// sender may be on any thread.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/cancellation_signal.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <system_error>

#include "base/one_shot.h"
#include "playback/loaded_track.h"

namespace qs {

// Nothing when the load failed.
using LoaderResult = std::optional<LoadedTrack>;

class Loader {
 public:
  explicit Loader(OneShot<LoadedTrack>::Receiver receiver, std::stop_source stop = std::stop_source(std::nostopstate));
  Loader(Loader&&) noexcept = default;
  Loader& operator=(Loader&& other) noexcept;
  ~Loader();

  // The result once the load has ended; after that the loader is finished and
  // must not be polled again.
  std::optional<LoaderResult> poll();
  bool finished() const { return finished_; }

  // Waits on `executor` for the load to end, keeping its result for the next
  // poll, then calls `woken`; `cancel` ends the wait early (taking nothing).
  // Neither poll nor arm again until `woken` has run.
  void arm(const asio::any_io_executor& executor, asio::cancellation_slot cancel, std::function<void()> woken);

 private:
  // Asks an unfinished load to stop.
  void stop_unfinished();

  OneShot<LoadedTrack>::Receiver receiver_;
  // What a wait took, until the next poll hands it out.
  std::shared_ptr<std::optional<Result<LoadedTrack>>> arrived_;
  bool finished_ = false;
  std::stop_source stop_;  // without a stop state once moved from
};

}  // namespace qs
