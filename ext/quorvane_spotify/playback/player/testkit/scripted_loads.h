// Track loads as a test scripts them: each load the player starts is recorded
// and stays pending until the test ends it with a LoadedTrack or a failure;
// with an answer function set, a load is answered as soon as it starts. Each
// load has its stop, as a real one has: a streamed file the test makes for it
// watches `stop_of(index)`.
//
// Threading: the player thread starts loads; the test ends them from any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "common/mutex.h"
#include "playback/player/player_internal.h"

namespace qs::testkit {

struct LoadRequest {
  SpotifyUri track_id;
  std::uint32_t position_ms = 0;
  bool operator==(const LoadRequest&) const = default;
};

struct TrackShape {
  std::uint32_t duration_ms = 180000;
  std::uint32_t stream_position_ms = 0;
  std::uint64_t bytes_per_second = 40960;
  bool is_explicit = false;
  NormalisationData normalisation_data;
};

// A LoadedTrack of `track_id` decoded by `decoder`, whose file is wholly
// present (as a cached file is) unless `fetch_controller` says otherwise.
LoadedTrack loaded_track(const SpotifyUri& track_id, std::unique_ptr<AudioDecoder> decoder, TrackShape shape = {},
                         std::optional<FetchController> fetch_controller = std::nullopt);

class ScriptedLoads : public std::enable_shared_from_this<ScriptedLoads> {
 public:
  // Nothing: the load fails.
  using Answer = std::function<std::optional<LoadedTrack>(const LoadRequest&)>;

  static std::shared_ptr<ScriptedLoads> create(Answer answer = nullptr);

  // The seam to hand the player.
  LoadFn load_fn();

  std::vector<LoadRequest> requests() const;
  // The stop of the load with that index (in the order they started).
  std::stop_token stop_of(std::size_t index) const;
  // Ends the load with that index (in the order they started).
  void finish(std::size_t index, LoadedTrack track);
  void fail(std::size_t index);

 private:
  explicit ScriptedLoads(Answer answer) : answer_(std::move(answer)) {}
  Loader start(const SpotifyUri& track_id, std::uint32_t position_ms);
  std::optional<OneShot<LoadedTrack>::Sender> take_sender(std::size_t index);

  const Answer answer_;
  mutable quorvane::Mutex mutex_;
  std::vector<LoadRequest> requests_ QUORVANE_GUARDED_BY(mutex_);
  std::vector<std::optional<OneShot<LoadedTrack>::Sender>> senders_ QUORVANE_GUARDED_BY(mutex_);
  std::vector<std::stop_token> stops_ QUORVANE_GUARDED_BY(mutex_);
};

}  // namespace qs::testkit
