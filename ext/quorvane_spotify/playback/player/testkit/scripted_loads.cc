/*
 * Builds LoadedTrack values from a decoder and a TrackShape, and scripts the player's loads.
 * load_fn gives the player a callable that keeps this object alive and calls start for each load.
 * start records the request and its stop token at the next index. With an answer function the load
 * is answered at once and its sender slot is left empty; otherwise the sender is parked until
 * finish or fail takes it by that index.
 */
#include "playback/player/testkit/scripted_loads.h"

#include <utility>

namespace qs::testkit {

LoadedTrack loaded_track(const SpotifyUri& track_id, std::unique_ptr<AudioDecoder> decoder, TrackShape shape,
                         std::optional<FetchController> fetch_controller) {
  // Only the shape's duration and explicit flag reach the item; its other metadata is empty or
  // fixed.
  auto item = std::make_shared<const AudioItem>(AudioItem{
      .id = track_id,
      .uri = track_id.to_uri(),
      .files = {},
      .name = "Scripted",
      .covers = {},
      .languages = {},
      .duration_ms = shape.duration_ms,
      .is_explicit = shape.is_explicit,
      .availability = std::nullopt,
      .alternatives = std::nullopt,
      .item_fields = TrackFields{},
  });
  return LoadedTrack{
      .audio_item = std::move(item),
      .decoder = std::move(decoder),
      .normalisation_data = shape.normalisation_data,
      .fetch_controller = fetch_controller ? std::move(*fetch_controller) : FetchController(1 << 20),
      .bytes_per_second = shape.bytes_per_second,
      .duration_ms = shape.duration_ms,
      .stream_position_ms = shape.stream_position_ms,
      .is_explicit = shape.is_explicit,
      .load_stop = StopWhenDropped(),
  };
}

std::shared_ptr<ScriptedLoads> ScriptedLoads::create(Answer answer) {
  return std::shared_ptr<ScriptedLoads>(new ScriptedLoads(std::move(answer)));
}

LoadFn ScriptedLoads::load_fn() {
  // The lambda holds a shared_ptr, so the loads live as long as the player keeps this function.
  // shared_from_this needs the object to be owned by a shared_ptr already, which the private
  // constructor and create ensure.
  return [loads = shared_from_this()](const SpotifyUri& track_id, std::uint32_t position_ms,
                                      std::shared_ptr<PlaybackSession>) { return loads->start(track_id, position_ms); };
}

Loader ScriptedLoads::start(const SpotifyUri& track_id, std::uint32_t position_ms) {
  auto [sender, receiver] = OneShot<LoadedTrack>::create();
  std::stop_source stop;
  LoadRequest request{track_id, position_ms};
  if (answer_) {
    // The answer is called outside the mutex. An empty answer sends nothing, and the sender goes
    // out of scope when start returns.
    if (std::optional<LoadedTrack> track = answer_(request)) (void)std::move(sender).send(std::move(*track));
    quorvane::MutexLock lock(mutex_);
    requests_.push_back(std::move(request));
    // The empty slot keeps senders_ indexed alike with requests_ and stops_, so finish or fail on
    // an answered load does nothing.
    senders_.emplace_back();
    stops_.push_back(stop.get_token());
  } else {
    quorvane::MutexLock lock(mutex_);
    requests_.push_back(std::move(request));
    senders_.emplace_back(std::move(sender));
    stops_.push_back(stop.get_token());
  }
  return Loader(std::move(receiver), std::move(stop));
}

std::vector<LoadRequest> ScriptedLoads::requests() const {
  quorvane::MutexLock lock(mutex_);
  return requests_;
}

// at throws std::out_of_range for an index no load has started.
std::stop_token ScriptedLoads::stop_of(std::size_t index) const {
  quorvane::MutexLock lock(mutex_);
  return stops_.at(index);
}

std::optional<OneShot<LoadedTrack>::Sender> ScriptedLoads::take_sender(std::size_t index) {
  quorvane::MutexLock lock(mutex_);
  if (index >= senders_.size()) return std::nullopt;
  // Exchanging in nullopt lets each sender be taken only once, so a second finish or fail on the
  // same index finds nothing.
  return std::exchange(senders_[index], std::nullopt);
}

void ScriptedLoads::finish(std::size_t index, LoadedTrack track) {
  if (std::optional<OneShot<LoadedTrack>::Sender> sender = take_sender(index)) {
    (void)std::move(*sender).send(std::move(track));
  }
}

// The taken sender is dropped without sending anything.
void ScriptedLoads::fail(std::size_t index) { take_sender(index); }

}  // namespace qs::testkit
