// The playback position of the current stream and the seek that the player
// has not yet confirmed. The position counts from the last rebase (an Open's
// start, a confirmed seek) by the frames the host has read, not by what the
// player has decoded; while a seek is pending, the held target stands in.
//
// Lock rule of EngineState: each part is locked alone; only the relative seek
// holds `held_position_ms` while `playback_position` runs.
//
// Threading: every function may be called from any thread.
#pragma once

#include <cstdint>

#include "engine/base/json_shapes.h"
#include "engine/engine_state.h"

namespace qs {

// A seek target is held.
bool seek_pending(const EngineState& state);

// The player confirmed `position_ms`: the target is dropped, the stream's
// position counts from there, and its reads deliver again.
void rebase_position(EngineState& state, std::uint32_t position_ms);

// A position the player reported while playing, stamped with the generation
// it was on. With a target held, a report of the current generation confirms
// the seek and an older one is from before it (ignored), however close its
// position; without a target it becomes the now-playing position.
void report_position(EngineState& state, std::uint32_t position_ms, std::uint64_t generation);

// The start of the stream plus the frames read since the last rebase, in ms
// (saturating); the now-playing position while the stream has no known rate.
std::uint32_t playback_position(EngineState& state);

// Where a relative seek whose hold on the reads may have run out counts from:
// playback_position without the frames read once the hold had run out, which
// the host heard only after it asked for the seek.
std::uint32_t position_when_seek_asked(EngineState& state);

// Where a relative seek by `offset_ms` from `base_ms` lands in an item of
// `duration_ms` (0: not yet known, no cap): never in the last `end_margin_ms`
// of an item longer than that, never past the end, never before 0, and at
// most 4294967295.
std::uint32_t relative_seek_target(std::int64_t offset_ms, std::uint32_t base_ms, std::uint32_t duration_ms,
                                   std::uint32_t end_margin_ms);

// A copy of the now-playing record whose position follows the reads unless a
// seek is pending.
NowPlayingRecord now_playing_snapshot(EngineState& state);

}  // namespace qs
