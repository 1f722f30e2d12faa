#include "playback/fetch/audio_file.h"

#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "base/asio_coroutine_warnings.h"
#include "base/io_error.h"
#include "base/logging.h"
#include "playback/fetch/content_range.h"
#include "playback/fetch/detached_task.h"
#include "playback/fetch/first_range.h"
#include "playback/fetch/log_targets.h"

namespace qs {
namespace {

// Whether the calling thread is one of the runtime's: a blocking wait there
// would hold up the download it waits for.
[[maybe_unused]] bool runs_on_runtime(const asio::any_io_executor& runtime) {
  if (const auto* io = runtime.target<asio::io_context::executor_type>()) return io->running_in_this_thread();
  if (const auto* pool = runtime.target<asio::thread_pool::executor_type>()) return pool->running_in_this_thread();
  return false;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

Error wait_timeout_io_error() { return io_error(IoKind::kTimedOut, "wait timeout exceeded"); }

}  // namespace

asio::awaitable<Result<StreamedAudioFile>> StreamedAudioFile::open(std::shared_ptr<PlaybackSession> session,
                                                                   FileId file,
                                                                   std::optional<CompletionSender> completion,
                                                                   std::uint64_t bytes_per_second,
                                                                   AudioFetchParams params, std::stop_token stop) {
  QS_CO_TRY_ASSIGN(std::vector<std::string> urls, co_await session->cdn_urls(file));
  const std::shared_ptr<FirstByteTimeEstimate>& first_byte_time = session->cdn_first_byte_time();
  auto asking = request_first_range(session->http_client(), std::move(urls), params, first_byte_time->get(), stop);
  QS_CO_TRY_ASSIGN(FirstRange answered, co_await std::move(asking));
  // The CDN's latest word on its time to first byte, bounded as every sample.
  first_byte_time->set(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::min(answered.first_byte_time, params.maximum_ping)));
  // The URL that answered leads the list.
  QS_LOG_TRACE(kFetchLogTarget, "Streaming from {}", answered.urls.front());

  const std::uint16_t status = answered.response.head.status;
  if (status != 206) {
    QS_LOG_DEBUG(kFetchLogTarget, "Opening audio file expected partial content but got: {}", http_status_text(status));
    co_return fail(audio_fetch_status_error(status));
  }
  QS_CO_TRY_ASSIGN(const ContentRange range, check_partial_content(answered.response.head, 0));
  // Larger files would outgrow the ranges' arithmetic and the temporary folder.
  if (range.size > kMaximumStreamedFileSize) {
    co_return fail(Error(ErrorKind::kFailedPrecondition,
                         fmt::format("audio file of {} bytes is larger than {} bytes", range.size,
                                     kMaximumStreamedFileSize)));
  }

  DownloadUrls download_urls(std::move(answered.urls), 0, answered.failed_for_good, params);
  auto shared = std::make_shared<StreamedFileShared>(std::move(download_urls), range.size, bytes_per_second, params,
                                                     session->executor(), stop, first_byte_time);
  QS_CO_TRY_ASSIGN(platform::TempFile output, platform::TempFile::create(session->temporary_directory()));
  QS_CO_TRY_VOID(output.file().set_size(range.size));
  QS_CO_TRY_ASSIGN(platform::File reader, output.open_reader());

  auto [commands, command_receiver] = UnboundedChannel<FetchCommand>::create();
  RangeRequest first;
  first.first_response = std::move(answered.response);
  first.first_byte_time = answered.first_byte_time;
  first.url = 0;
  // Its rest, when its body breaks, is asked as any range's.
  first.prepare_again = prepare_requests_of(session);
  first.offset = 0;
  first.length = range.last + 1;
  {
    quorvane::MutexLock lock(shared->status_mutex);
    // Requested before the reader can ask: the header read that follows must
    // not ask for these bytes again.
    shared->download_status.requested.add_range(ByteRange{first.offset, first.length});
    // The download goes on learning the link from what the open learnt.
    shared->link_times = std::move(answered.link_times);
  }
  // On a strand: the task's wait on its two channels is a `||`, whose loser's
  // cancellation must not meet its own completion on another thread.
  spawn_detached(asio::make_strand(session->executor()),
                 FetchTask::run(shared, std::make_unique<SessionRangeRequester>(session, shared), std::move(first),
                                std::move(output), std::move(command_receiver), std::move(completion)));
  co_return StreamedAudioFile(std::move(reader), std::move(commands), std::move(shared));
}

Result<void> StreamedAudioFile::send_missing(StreamedFileShared& shared, ByteRange wanted, bool waited_on) {
  ByteRangeSet missing(wanted);
  missing.subtract_range_set(shared.download_status.downloaded);
  missing.subtract_range_set(shared.download_status.requested);
  for (const ByteRange& range : missing) {
    if (Result<void> sent = commands_.send(FetchCommand{range, waited_on}); !sent)
      return fail(io_error(IoError::custom(IoKind::kBrokenPipe, sent.error().error().text())));
  }
  return {};
}

Result<std::size_t> StreamedAudioFile::read(std::span<std::uint8_t> buffer) {
  assert(!runs_on_runtime(shared_->runtime) && "a blocking read on the session's runtime");
  return read_at_position(buffer, true);
}

Result<std::size_t> StreamedAudioFile::read_present(std::span<std::uint8_t> buffer) {
  return read_at_position(buffer, false);
}

Result<std::size_t> StreamedAudioFile::read_at_position(std::span<std::uint8_t> buffer, bool wait) {
  const std::uint64_t file_size = shared_->file_size;
  if (position_ >= file_size || buffer.empty()) return 0;
  const std::uint64_t length = std::min<std::uint64_t>(buffer.size(), file_size - position_);
  // What the read takes; in stream mode, with the read-ahead beyond it.
  const ByteRange read{position_, length};
  ByteRange ahead = read;
  if (shared_->is_download_streaming()) {
    ahead.length = std::min(saturating_add(length, shared_->bytes_of(shared_->params.playback_read_ahead)),
                            file_size - position_);
  }

  std::uint64_t available = 0;
  {
    // Through a plain reference, so the lock analysis sees one object.
    StreamedFileShared& shared = *shared_;
    quorvane::MutexLock lock(shared.status_mutex);
    if (shared.stopped()) return fail(download_stopped_error());
    // A read that must wait, or whose reader will (a read of what is here
    // alone, WouldBlock), asks for what it waits on, first; the read-ahead
    // only while nobody waits.
    const bool present = shared.download_status.downloaded.contains(position_);
    QS_TRY(present ? send_missing(shared, ahead, false) : send_missing(shared, read, true));
    if (!wait && !present) return fail(io_error(IoKind::kWouldBlock, "the bytes have not come yet"));
    Result<void> waited = shared.wait_for_bytes(
        [&](const DownloadStatus& status) { return status.downloaded.contains(position_); },
        [&](const DownloadStatus& status) -> Result<void> {
          // Runs inside wait_for_bytes, which holds the lock: the analysis
          // cannot follow the call through the template.
          shared.status_mutex.assert_held();
          // A request that gave up left these bytes unrequested: ask again.
          if (status.requested.contains(position_)) return {};
          return send_missing(shared, read, true);
        });
    if (!waited) {
      if (waited.error().kind() == ErrorKind::kDeadlineExceeded) return fail(wait_timeout_io_error());
      return fail(std::move(waited).error());
    }
    available = shared.download_status.downloaded.contained_length_from_value(position_);
  }
  QS_TRY(read_file_.seek(SeekFrom::start(position_)));
  const std::size_t count = QS_TRY(read_file_.read(buffer.first(static_cast<std::size_t>(std::min(length, available)))));
  position_ += count;
  shared_->set_read_position(position_);
  {
    StreamedFileShared& shared = *shared_;
    quorvane::MutexLock lock(shared.status_mutex);
    shared.note_read(StreamedFileShared::Clock::now(), count);
  }
  return count;
}

Result<std::size_t> StreamedAudioFile::peek(std::uint64_t position, std::span<std::uint8_t> buffer) {
  const std::uint64_t file_size = shared_->file_size;
  if (position >= file_size || buffer.empty()) return 0;
  std::uint64_t available = 0;
  {
    StreamedFileShared& shared = *shared_;
    quorvane::MutexLock lock(shared.status_mutex);
    available = shared.download_status.downloaded.contained_length_from_value(position);
  }
  const std::uint64_t length = std::min({std::uint64_t{buffer.size()}, file_size - position, available});
  if (length == 0) return 0;
  // The next read seeks the handle to its own position first.
  QS_TRY(read_file_.seek(SeekFrom::start(position)));
  return read_file_.read(buffer.first(static_cast<std::size_t>(length)));
}

Result<std::uint64_t> StreamedAudioFile::seek(SeekFrom target) {
  const std::optional<std::uint64_t> wanted = target.target(position_, shared_->file_size);
  if (!wanted) return fail(io_error(IoKind::kInvalidInput, "invalid seek to a negative or overflowing position"));
  if (*wanted == position_) return position_;
  bool present = false;
  {
    StreamedFileShared& shared = *shared_;
    quorvane::MutexLock lock(shared.status_mutex);
    present = shared.download_status.downloaded.contains(*wanted);
  }
  // The task neither widens nor prefetches while the reader jumps.
  const bool leave_stream_mode = !present && shared_->is_download_streaming();
  if (leave_stream_mode) shared_->set_download_streaming(false);
  Result<std::uint64_t> sought = read_file_.seek(SeekFrom::start(*wanted));
  if (sought) {
    position_ = *sought;
    shared_->set_read_position(position_);
    std::vector<std::stop_source> left;
    {
      StreamedFileShared& shared = *shared_;
      quorvane::MutexLock lock(shared.status_mutex);
      left = shared.reader_jumped();
    }
    // Outside the lock: a stop drops the read-ahead's transfer.
    for (std::stop_source& stop : left) stop.request_stop();
  }
  // Back to stream mode even when the seek failed.
  if (leave_stream_mode) shared_->set_download_streaming(true);
  return sought;
}

void FetchController::fetch(ByteRange range, bool waited_on) const {
  // A download that has ended no longer needs telling.
  if (commands_) (void)commands_->send(FetchCommand{range, waited_on});
}

Result<void> FetchController::fetch_blocking(ByteRange range) const {
  if (range.start >= file_size_) {
    range.length = 0;
  } else {
    range.length = std::min(range.length, file_size_ - range.start);
  }
  fetch(range, true);
  if (!shared_) return {};
  assert(!runs_on_runtime(shared_->runtime) && "a blocking fetch on the session's runtime");
  StreamedFileShared& shared = *shared_;
  quorvane::MutexLock lock(shared.status_mutex);
  return shared.wait_for_bytes(
      [&](const DownloadStatus& status) {
        return range.length <= status.downloaded.contained_length_from_value(range.start);
      },
      [&](const DownloadStatus& status) -> Result<void> {
        // A request that gave up left part of the range unrequested: ask again.
        const std::uint64_t covered =
            status.downloaded.union_with(status.requested).contained_length_from_value(range.start);
        if (range.length > covered) fetch(range, true);
        return {};
      });
}

std::optional<NextBytesWatch> FetchController::watch_next(std::uint64_t length, bool waited_on,
                                                         std::function<void()> changed) const {
  if (!shared_) return std::nullopt;
  const std::uint64_t start = shared_->read_position();
  const ByteRange wanted{start, start < file_size_ ? std::min(length, file_size_ - start) : 0};
  std::optional<NextBytesWatch> watch = NextBytesWatch::begin(shared_, *commands_, wanted, waited_on, std::move(changed));
  if (watch) fetch(wanted, waited_on);
  return watch;
}

bool FetchController::next_available(std::uint64_t length) const {
  if (!shared_) return true;
  return range_available(ByteRange{shared_->read_position(), length});
}

bool FetchController::range_available(ByteRange range) const {
  // Past the end there is nothing to wait for.
  if (range.start >= file_size_) return true;
  range.length = std::min(range.length, file_size_ - range.start);
  if (!shared_) return true;
  quorvane::MutexLock lock(shared_->status_mutex);
  return range.length <= shared_->download_status.downloaded.contained_length_from_value(range.start);
}

bool FetchController::range_to_end_available() const {
  if (!shared_) return true;
  const std::uint64_t position = shared_->read_position();
  return range_available(ByteRange{position, position < file_size_ ? file_size_ - position : 0});
}

void FetchController::set_duration(std::chrono::milliseconds duration) const {
  if (shared_) shared_->set_duration(duration);
}

void FetchController::begin_seek() const {
  if (!shared_) return;
  shared_->wait_afresh();
  shared_->set_download_streaming(false);
}

void FetchController::enter_stream_mode_and_ask_ahead() const {
  if (!shared_) return;
  shared_->wait_afresh();
  shared_->set_download_streaming(true);
  // Playback reads ahead from here: the download asks for that now, not at
  // playback's first read, and its prefetch goes on from there.
  fetch(ByteRange{shared_->read_position(), shared_->bytes_of(shared_->params.playback_read_ahead)});
}

asio::awaitable<Result<AudioFileSource>> AudioFileSource::open(std::shared_ptr<PlaybackSession> session, FileId file,
                                                               std::uint64_t bytes_per_second,
                                                               AudioFetchParams params, std::stop_token stop) {
  if (const Cache* cache = session->cache()) {
    if (std::optional<std::ifstream> cached = cache->file(file)) {
      QS_LOG_DEBUG(kFetchLogTarget, "File {} already in cache", file.to_base16());
      co_return AudioFileSource(CachedAudioFile(std::move(*cached)));
    }
  }
  QS_LOG_DEBUG(kFetchLogTarget, "Downloading file {}", file.to_base16());
  auto [completion, completion_receiver] = OneShot<platform::TempFile>::create();
  spawn_detached(session->executor(), on_download_complete(session, file, std::move(completion_receiver)));
  QS_CO_TRY_ASSIGN(StreamedAudioFile streamed,
                   co_await StreamedAudioFile::open(session, file, std::move(completion), bytes_per_second, params,
                                                     std::move(stop)));
  co_return AudioFileSource(std::move(streamed));
}

ByteSource& AudioFileSource::source() {
  return std::visit([](auto& file) -> ByteSource& { return file; }, file_);
}

Result<std::size_t> AudioFileSource::read(std::span<std::uint8_t> buffer) { return source().read(buffer); }
Result<std::size_t> AudioFileSource::read_present(std::span<std::uint8_t> buffer) {
  return source().read_present(buffer);
}
Result<std::size_t> AudioFileSource::peek(std::uint64_t position, std::span<std::uint8_t> buffer) {
  return source().peek(position, buffer);
}
Result<std::uint64_t> AudioFileSource::seek(SeekFrom target) { return source().seek(target); }
Result<std::uint64_t> AudioFileSource::length() { return source().length(); }

Result<FetchController> AudioFileSource::fetch_controller() {
  if (StreamedAudioFile* streamed = std::get_if<StreamedAudioFile>(&file_))
    return FetchController(streamed->commands(), streamed->shared());
  return FetchController(QS_TRY(std::get<CachedAudioFile>(file_).length()));
}

}  // namespace qs
