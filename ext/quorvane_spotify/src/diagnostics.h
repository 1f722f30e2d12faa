// The diagnostic exports' work: a synthetic stream with known samples and one
// sample of every JSON shape, so the host can test itself without the service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/json_shapes.h"
#include "engine/base/pcm_feed.h"

namespace qs {

// Above this many frames the test stream is refused: the feed would hold every
// sample at once (8 bytes a frame), and a host's stray int32 must not cost it
// gigabytes of memory. 2^22 frames are about 95 s of audio in 32 MiB.
inline constexpr int32_t kTestStreamMaxFrames = 1 << 22;

// A feed of `frames` frames (none when frames <= 0) whose interleaved sample i
// is i / 1000.0f, state "ok", format 2 channels at 44100 Hz, no fill limit, and
// the ended flag set when `done`. Null when frames exceeds kTestStreamMaxFrames.
std::shared_ptr<PcmFeed> make_test_stream(int32_t frames, bool done);

// One object holding a sample of every shape under "album", "artist", "none",
// "now", "playlists", "rows" and "tracks".
std::string shape_samples();

}  // namespace qs
