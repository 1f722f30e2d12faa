// A session for playback tests: a runtime of two threads, a real HttpClient,
// an optional cache with an audio folder, a temporary folder, CDN URLs
// scripted per file, a metadata seam the test supplies, and user data and
// attributes the test sets. Its image host is "https://images.test".
//
//   auto session = FakePlaybackSession::create();
//   session->set_cdn_urls(file, {cdn.add_file("/audio", bytes)});
//   ... AudioFileSource::open(session, file, 40960) ...
//   session->shutdown();  // tasks on the runtime hold the session
//
// Threading: every member may be called from any thread but `shutdown`,
// which the test calls once, from its own thread.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "playback/fetch/playback_session.h"
#include "temporary_folder.h"

namespace qs::testkit {

struct FakePlaybackSessionOptions {
  HttpClientOptions http;
  // A cache whose audio folder is "audio" in the session's folder.
  bool audio_cache = false;
};

class FakePlaybackSession final : public PlaybackSession {
 public:
  using Options = FakePlaybackSessionOptions;

  static std::shared_ptr<FakePlaybackSession> create(Options options = {});
  ~FakePlaybackSession() override;

  // Stops the runtime and drops every task still on it, with the references
  // to the session they hold; later calls do nothing.
  void shutdown();

  void set_cdn_urls(const FileId& file, std::vector<std::string> urls);
  void fail_cdn_urls(const FileId& file, ErrorKind kind, std::string text);
  // The seam `metadata()` answers with; a test that resolves items sets it
  // before it starts.
  void set_metadata(std::shared_ptr<MetadataApi> metadata);
  // Nothing for `value` removes the attribute.
  void set_user_attribute(const std::string& name, std::optional<std::string> value);
  void set_country(std::string country);
  // How often user_data() was read.
  int user_data_reads() const;

  asio::any_io_executor executor() override { return io_->get_executor(); }
  HttpClient& http_client() override { return *http_; }
  const Cache* cache() const override { return cache_ ? &*cache_ : nullptr; }
  std::filesystem::path temporary_directory() const override { return folder_.path() / "temp"; }
  asio::awaitable<Result<std::vector<std::string>>> cdn_urls(FileId file) override;
  MetadataApi& metadata() override;
  std::optional<std::string> user_attribute(std::string_view name) const override;
  UserData user_data() const override;
  Result<std::string> image_base_url() const override { return std::string("https://images.test"); }

  std::filesystem::path audio_folder() const { return folder_.path() / "audio"; }

 private:
  explicit FakePlaybackSession(Options options);

  struct Urls {
    std::vector<std::string> urls;
    std::optional<std::pair<ErrorKind, std::string>> failure;
  };

  quorvane::testing::TemporaryFolder folder_;
  std::optional<Cache> cache_;
  std::unique_ptr<HttpClient> http_;
  std::unique_ptr<asio::io_context> io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;

  quorvane::Mutex urls_mutex_;
  std::map<FileId, Urls> urls_ QUORVANE_GUARDED_BY(urls_mutex_);

  mutable quorvane::Mutex user_mutex_;  // never held with urls_mutex_
  std::shared_ptr<MetadataApi> metadata_ QUORVANE_GUARDED_BY(user_mutex_);
  UserData user_ QUORVANE_GUARDED_BY(user_mutex_);
  mutable int user_data_reads_ QUORVANE_GUARDED_BY(user_mutex_) = 0;
};

}  // namespace qs::testkit
