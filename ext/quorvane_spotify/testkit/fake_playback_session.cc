#include "testkit/fake_playback_session.h"

#include <cstdlib>
#include <cstdio>

namespace qs::testkit {

std::shared_ptr<FakePlaybackSession> FakePlaybackSession::create(Options options) {
  return std::shared_ptr<FakePlaybackSession>(new FakePlaybackSession(std::move(options)));
}

FakePlaybackSession::FakePlaybackSession(Options options)
    : http_(std::make_unique<HttpClient>(std::move(options.http))), io_(std::make_unique<asio::io_context>(2)) {
  std::filesystem::create_directories(temporary_directory());
  if (options.audio_cache) {
    Result<Cache> cache = Cache::create(std::nullopt, std::nullopt, audio_folder(), std::nullopt);
    if (!cache) {
      std::fprintf(stderr, "FakePlaybackSession: %s\n", cache.error().text().c_str());
      std::abort();
    }
    cache_.emplace(std::move(*cache));
  }
  work_.emplace(io_->get_executor());
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_->run(); });
}

FakePlaybackSession::~FakePlaybackSession() { shutdown(); }

void FakePlaybackSession::shutdown() {
  if (!io_) return;
  work_.reset();
  io_->stop();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  // The transport ends its exchanges into the stopped runtime's queue; then
  // the runtime drops them with every task frame.
  http_.reset();
  io_.reset();
}

void FakePlaybackSession::set_cdn_urls(const FileId& file, std::vector<std::string> urls) {
  MutexLock lock(urls_mutex_);
  urls_[file] = Urls{std::move(urls), std::nullopt};
}

void FakePlaybackSession::fail_cdn_urls(const FileId& file, ErrorKind kind, std::string text) {
  MutexLock lock(urls_mutex_);
  urls_[file] = Urls{{}, std::pair(kind, std::move(text))};
}

asio::awaitable<Result<std::vector<std::string>>> FakePlaybackSession::cdn_urls(FileId file) {
  MutexLock lock(urls_mutex_);
  auto found = urls_.find(file);
  if (found == urls_.end()) co_return fail(Error(ErrorKind::kUnavailable, "no URLs resolved"));
  if (found->second.failure) co_return fail(Error(found->second.failure->first, found->second.failure->second));
  co_return found->second.urls;
}

}  // namespace qs::testkit
