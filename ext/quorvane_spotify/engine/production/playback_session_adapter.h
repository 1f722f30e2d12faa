// What the player and its track loads use of a service session: the session's
// runtime, HTTP client, cache and temporary folder, the CDN addresses of an
// audio file (the storage-resolve request), the catalogue's record requests,
// the signed-in user's data and the image host.
//
//   std::shared_ptr<PlaybackSession> playback = playback_session_over_layers(session);
//   PlayerHandle player = PlayerHandle::create(config, playback, make_sink, volume);
//
// The engine's cache has no audio folder, so every audio file streams into
// the session's temporary folder. Errors are the session layer's, unchanged.
//
// Threading: every member may be called from any thread; the adapter keeps a
// reference to the session, which lives as long as the adapter.
#pragma once

#include <memory>

#include "playback/fetch/playback_session.h"
#include "session/core/session.h"

namespace qs {

std::shared_ptr<PlaybackSession> playback_session_over_layers(Session session);

}  // namespace qs
