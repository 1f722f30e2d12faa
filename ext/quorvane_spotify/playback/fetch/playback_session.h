// What playback needs of the streaming session: its runtime, HTTP client,
// cache and temporary folder, and the CDN addresses of audio files. The
// session layer's adapter implements it; tests use a fake.
//
// Threading: every member may be called from any thread. The session
// outlives the tasks it runs.
#pragma once

// A standard header first: asio decides how it allocates from macros of the
// standard library, and every translation unit must see the same decision.
#include <cstddef>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "session/base/error.h"
#include "session/cache/cache.h"
#include "session/http/http_client.h"
#include "session/ids/spotify_id.h"

namespace qs {

class PlaybackSession {
 public:
  virtual ~PlaybackSession() = default;

  // The session's runtime; downloads and their requests run on it, detached.
  virtual asio::any_io_executor executor() = 0;
  virtual HttpClient& http_client() = 0;
  // Null when the session has no cache.
  virtual const Cache* cache() const = 0;
  // Where temporary audio files are made.
  virtual std::filesystem::path temporary_directory() const = 0;
  // The unexpired CDN URLs of an audio file, in the order to try them; or why
  // there are none (the resolution failed, none resolved, all expired).
  virtual asio::awaitable<Result<std::vector<std::string>>> cdn_urls(FileId file) = 0;
};

}  // namespace qs
