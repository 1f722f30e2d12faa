/*
 * Holds the test seams a playback session reads: an HTTP client, an optional audio cache, CDN URLs
 * per file and user data. These run on an io_context served by two threads that the constructor
 * starts. URL results and user data sit behind two separate mutexes, so a test can change them
 * while the session reads. shutdown stops the runtime and joins its threads before dropping the
 * client and then the io_context. The destructor calls it, and a second call does nothing.
 */
#include "testkit/fake_playback_session.h"

#include <cassert>
#include <cstdlib>
#include <cstdio>

namespace qs::testkit {

std::shared_ptr<FakePlaybackSession> FakePlaybackSession::create(Options options) {
  return std::shared_ptr<FakePlaybackSession>(new FakePlaybackSession(std::move(options)));
}

FakePlaybackSession::FakePlaybackSession(Options options)
    : http_(std::make_unique<HttpClient>(std::move(options.http))), io_(std::make_unique<asio::io_context>(2)) {
  std::filesystem::create_directories(temporary_directory());
  // A cache that can't be created aborts the process after printing its error, since the
  // constructor has no way to return it.
  if (options.audio_cache) {
    Result<Cache> cache = Cache::create(std::nullopt, std::nullopt, audio_folder(), std::nullopt);
    if (!cache) {
      std::fprintf(stderr, "FakePlaybackSession: %s\n", cache.error().text().c_str());
      std::abort();
    }
    cache_.emplace(std::move(*cache));
  }
  // The work guard keeps run() from returning while the queue is empty, until shutdown resets it.
  work_.emplace(io_->get_executor());
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_->run(); });
}

FakePlaybackSession::~FakePlaybackSession() { shutdown(); }

void FakePlaybackSession::shutdown() {
  // io_ is null only after an earlier shutdown, which makes a second call a no-op.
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
  quorvane::MutexLock lock(urls_mutex_);
  urls_[file] = Urls{std::move(urls), std::nullopt};
}

void FakePlaybackSession::fail_cdn_urls(const FileId& file, ErrorKind kind, std::string text) {
  quorvane::MutexLock lock(urls_mutex_);
  urls_[file] = Urls{{}, std::pair(kind, std::move(text))};
}

asio::awaitable<Result<std::vector<std::string>>> FakePlaybackSession::cdn_urls(FileId file) {
  quorvane::MutexLock lock(urls_mutex_);
  auto found = urls_.find(file);
  // A file with no entry fails Unavailable. fail_cdn_urls replaces any URLs set before for that
  // file, and set_cdn_urls likewise clears an earlier failure.
  if (found == urls_.end()) co_return fail(Error(ErrorKind::kUnavailable, "no URLs resolved"));
  if (found->second.failure) co_return fail(Error(found->second.failure->first, found->second.failure->second));
  co_return found->second.urls;
}

void FakePlaybackSession::set_metadata(std::shared_ptr<MetadataApi> metadata) {
  quorvane::MutexLock lock(user_mutex_);
  metadata_ = std::move(metadata);
}

void FakePlaybackSession::set_user_attribute(const std::string& name, std::optional<std::string> value) {
  quorvane::MutexLock lock(user_mutex_);
  if (value) {
    user_.user_attributes[name] = std::move(*value);
  } else {
    user_.user_attributes.erase(name);
  }
}

void FakePlaybackSession::set_country(std::string country) {
  quorvane::MutexLock lock(user_mutex_);
  user_.country = std::move(country);
}

int FakePlaybackSession::user_data_reads() const {
  quorvane::MutexLock lock(user_mutex_);
  return user_data_reads_;
}

MetadataApi& FakePlaybackSession::metadata() {
  quorvane::MutexLock lock(user_mutex_);
  assert(metadata_ && "the test resolves items without a metadata seam");
  return *metadata_;
}

std::optional<std::string> FakePlaybackSession::user_attribute(std::string_view name) const {
  quorvane::MutexLock lock(user_mutex_);
  auto found = user_.user_attributes.find(std::string(name));
  if (found == user_.user_attributes.end()) return std::nullopt;
  return found->second;
}

UserData FakePlaybackSession::user_data() const {
  quorvane::MutexLock lock(user_mutex_);
  // Each read is counted, so a test can see how often the session consulted user data. The copy
  // returned doesn't follow later setters.
  ++user_data_reads_;
  return user_;
}

}  // namespace qs::testkit
