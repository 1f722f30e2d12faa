// What the engine's parts share: its state, the services below it, its
// timings, its runtime and the three parts the dispatcher drives. Owned by the
// engine; the parts keep a reference to it.
#pragma once

#include <functional>
#include <memory>

#include "engine/engine_state.h"
#include "engine/engine_timings.h"
#include "engine/playback_work.h"
#include "engine/query_work.h"
#include "engine/services.h"
#include "engine/session_lifecycle.h"

namespace qs {

struct EngineWork {
  std::unique_ptr<SessionLifecycle> session;
  std::unique_ptr<QueryWork> queries;
  std::unique_ptr<PlaybackWork> playback;
};

struct EngineContext {
  EngineState& state;
  Services& services;
  const EngineTimings& timings;
  // Set on the engine thread before its first command.
  ServiceRuntime runtime;
  EngineWork work;
};

using WorkFactory = std::function<EngineWork(EngineContext&)>;

// The library's three parts.
EngineWork make_engine_work(EngineContext& context);

}  // namespace qs
