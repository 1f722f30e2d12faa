// The engine's sessions over the service session: connection, account state,
// the service API's context, playlist-list and radio requests, and the two
// tokens. The flag of an unsupported account is the session layer's own.
//
//   std::shared_ptr<SessionService> sessions = session_service_over_layers(SessionOptions{});
//   auto session = sessions->create_session(config, cache, runtime);
//   Result<void> connected = co_await session->connect(credentials);
//
// Errors are the session layer's, unchanged. Threading: every member may be
// called from any thread; a session holds its service session and the
// playback session over it.
#pragma once

#include <memory>

#include "engine/services.h"
#include "session/core/session_options.h"

namespace qs {

// Sessions made with `options` (hosts, trust, access point, timings).
std::shared_ptr<SessionService> session_service_over_layers(SessionOptions options);

}  // namespace qs
