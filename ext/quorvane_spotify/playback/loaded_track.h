// What a successful load hands the player: the item, a decoder already at
// the start position, the file's loudness data and its fetch controller.
//
// Threading: owned by one thread at a time; it moves from the loader thread
// to the player.
#pragma once

#include <cstdint>
#include <memory>

#include "playback/audio_decoder.h"
#include "playback/audio_item.h"
#include "playback/fetch/audio_file.h"
#include "playback/normalisation.h"
#include "playback/stop_when_dropped.h"

namespace qs {

struct LoadedTrack {
  // The requested item or the alternative that replaced it; shared with the
  // player's track-change events.
  std::shared_ptr<const AudioItem> audio_item;
  std::unique_ptr<AudioDecoder> decoder;  // positioned at stream_position_ms
  NormalisationData normalisation_data;
  FetchController fetch_controller;
  std::uint64_t bytes_per_second = 0;  // nominal data rate of the file
  std::uint32_t duration_ms = 0;
  std::uint32_t stream_position_ms = 0;  // where the start seek landed
  bool is_explicit = false;
  // The stop of the load that opened the file, which a streamed file
  // watches: dropping the track stops the file's download (no further
  // request, its waits end Cancelled). The player sets it when the track
  // arrives; last, so that it goes first.
  StopWhenDropped load_stop;
};

}  // namespace qs
