// What playback needs of the streaming session: its runtime, HTTP client,
// cache and temporary folder, the CDN addresses of audio files and the CDN's
// measured time to first byte, the catalogue's record requests and what the service told of the signed-in
// user. `playback_session_over` (service_playback_session.h) implements it
// over the service session; tests use a fake.
//
// Threading: every member may be called from any thread. The session
// outlives the tasks it runs.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/user_data.h"
#include "playback/fetch/first_byte_time_estimate.h"
#include "session/cache/cache.h"
#include "session/http/http_client.h"
#include "session/ids/spotify_id.h"

namespace qs {

class MetadataApi;  // metadata/metadata_api.h; the fetch itself never asks for records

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

  // The requests of catalogue records; lives as long as the session.
  virtual MetadataApi& metadata() = 0;
  // A copy of the signed-in user's attribute `name`, or nothing.
  virtual std::optional<std::string> user_attribute(std::string_view name) const = 0;
  // A copy of the user's country, name and attributes.
  virtual UserData user_data() const = 0;
  // "https://<host>" of the service's images; FailedPrecondition when the
  // build configured no image host.
  virtual Result<std::string> image_base_url() const = 0;

  // Whether the user asked to be spared explicit items: the attribute
  // "filter-explicit-content" is exactly "1".
  bool filter_explicit_content() const {
    const std::optional<std::string> filter = user_attribute("filter-explicit-content");
    return filter && *filter == "1";
  }

  // The CDN's latest time-to-first-byte estimate, which every file's download
  // keeps up to date and every open reads; each file's shared state holds it
  // too.
  const std::shared_ptr<FirstByteTimeEstimate>& cdn_first_byte_time() const { return cdn_first_byte_time_; }

 private:
  const std::shared_ptr<FirstByteTimeEstimate> cdn_first_byte_time_ = std::make_shared<FirstByteTimeEstimate>();
};

}  // namespace qs
