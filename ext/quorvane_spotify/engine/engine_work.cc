#include "engine/engine_context.h"

namespace qs {

EngineWork make_engine_work(EngineContext& context) {
  return EngineWork{make_session_lifecycle(context), make_query_work(context), make_playback_work(context)};
}

std::uint32_t resume_position(const EngineState& state, PlaybackWork& playback) {
  // The held-position lock is released before the position is computed.
  if (const auto held = state.held_position_ms()) return *held;
  return playback.playback_position();
}

}  // namespace qs
