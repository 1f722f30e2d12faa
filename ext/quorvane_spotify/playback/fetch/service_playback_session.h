// What the player and its track loads use of a service session: the session's
// runtime, HTTP client, cache and temporary folder, the CDN addresses of an
// audio file (the storage-resolve request), the catalogue's record requests,
// the signed-in user's data and the image host.
//
//   std::shared_ptr<PlaybackSession> playback = playback_session_over(session);
//   PlayerHandle player = PlayerHandle::create(config, playback, make_sink, volume);
//
// A cache without an audio folder streams every audio file into the session's
// temporary folder. Errors are the session layer's, unchanged.
//
// Threading: every member may be called from any thread; the playback session
// keeps a reference to the service session, which lives as long as it does.
#pragma once

#include <memory>

#include "playback/fetch/playback_session.h"
#include "session/core/session.h"

namespace qs {

std::shared_ptr<PlaybackSession> playback_session_over(Session session);

}  // namespace qs
