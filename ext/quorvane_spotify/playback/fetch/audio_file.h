// An audio file of the service as a byte source, from the cache or streamed.
//
//   Result<AudioFileSource> file = co_await AudioFileSource::open(session, file_id, 40960);
//   Result<FetchController> controller = file->fetch_controller();
//   ... decode through *file, seek to the start position ...
//   controller->enter_stream_mode_and_ask_ahead();
//
// A streamed file resolves the file's CDN URLs, asks them for bytes 0-65535
// until one answers (first_range.h: each URL on its own clock, within 10 s of
// its first request, again after its own back-off when it failed only for
// now; the next URL at once after a failure, and beside a try that has no
// answer after about a second), learns the file's size from that answer,
// creates a temporary file of that size and starts a FetchTask that downloads
// the rest in ranges, from the same list of URLs: the one that answered while
// it serves, the next once it fails for now or falls silent (download_urls.h).
// Reads wait only for the byte at their position and return what is
// contiguous from there; a wait gives up once no byte of the file has come
// off the wire for 8 s ("wait timeout exceeded"), however often it is woken
// meanwhile (a refused request wakes it, and is asked again). `read_present`
// asks as a read does but never waits: WouldBlock where the bytes have not
// come; `peek` looks at the bytes that are here without asking.
// Playback's first wait, after `enter_stream_mode_and_ask_ahead`, is its own,
// whatever the load's last wait was. A read that must wait asks for what it
// reads, as a reader's wait (fetch_task.h); in stream mode a read that need not
// asks for 5 s of playing time ahead. A seek that leaves the read-ahead under
// way behind stops it, so that what the reader reads now goes first. The
// FetchController asks for bytes ahead of the reader, waits for them (or
// watches for them without blocking, next_bytes_watch.h), tests what is
// present, switches to stream mode and gives the file's duration. The open's
// winning answer is the download's first time-to-first-byte sample, and the
// session's latest estimate, which the next open's hedge reads.
//
// A stop requested on `stop` (the load that opens the file is no longer
// wanted) ends the open's waits and requests, and then the file's: its reads
// and waits fail at once with Cancelled, its requests in flight are dropped,
// their waits end, and no request of it goes out. Dropping the file and its
// FetchControllers stops its download the same way.
//
// Errors of `open`: the URL resolution's; Unavailable "{n} URLs failed, none
// left to try"; Cancelled once stopped; StatusCode for a lasting refusal (a
// first answer other than 206 that is no 5xx or 429); Header without
// Content-Range; the parse errors of a bad one; FailedPrecondition for a
// file above 2 GiB; the temporary file's I/O errors. A failed open leaves no
// temporary file and no task behind. Log target "brackmoor_audio::fetch".
//
// Threading: a file is read and sought by one thread at a time, never on the
// session's runtime (the waits would block the download they wait for). A
// FetchController may be used from any thread.
#pragma once

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <variant>

#include "base/platform/temp_file.h"
#include "playback/fetch/byte_source.h"
#include "playback/fetch/cached_audio_file.h"
#include "playback/fetch/fetch_params.h"
#include "playback/fetch/fetch_task.h"
#include "playback/fetch/next_bytes_watch.h"
#include "playback/fetch/playback_session.h"
#include "playback/fetch/streamed_file_shared.h"

namespace qs {

// The largest file a stream accepts.
inline constexpr std::uint64_t kMaximumStreamedFileSize = std::uint64_t{1} << 31;

class StreamedAudioFile final : public ByteSource {
 public:
  // The file's first range, its temporary file and its FetchTask; the task
  // hands the finished file to `completion`.
  static asio::awaitable<Result<StreamedAudioFile>> open(std::shared_ptr<PlaybackSession> session, FileId file,
                                                         std::optional<CompletionSender> completion,
                                                         std::uint64_t bytes_per_second,
                                                         AudioFetchParams params, std::stop_token stop = {});

  Result<std::size_t> read(std::span<std::uint8_t> buffer) override;
  Result<std::size_t> read_present(std::span<std::uint8_t> buffer) override;
  Result<std::size_t> peek(std::uint64_t position, std::span<std::uint8_t> buffer) override;
  // A target that is not downloaded leaves stream mode for the seek alone.
  Result<std::uint64_t> seek(SeekFrom target) override;
  Result<std::uint64_t> length() override { return shared_->file_size; }

  const std::shared_ptr<StreamedFileShared>& shared() const { return shared_; }
  const FetchCommandSender& commands() const { return commands_; }

 private:
  StreamedAudioFile(platform::File read_file, FetchCommandSender commands, std::shared_ptr<StreamedFileShared> shared)
      : read_file_(std::move(read_file)), commands_(std::move(commands)), shared_(std::move(shared)) {}
  // A read that waits for the byte at the position, or fails with WouldBlock.
  Result<std::size_t> read_at_position(std::span<std::uint8_t> buffer, bool wait);
  // Asks the task for what of `wanted` is neither downloaded nor requested;
  // `shared` is the file's own.
  Result<void> send_missing(StreamedFileShared& shared, ByteRange wanted, bool waited_on)
      QUORVANE_REQUIRES(shared.status_mutex);

  platform::File read_file_;
  std::uint64_t position_ = 0;
  FetchCommandSender commands_;
  std::shared_ptr<StreamedFileShared> shared_;
};

class FetchController {
 public:
  // A cached file's: nothing to fetch, everything present.
  explicit FetchController(std::uint64_t file_size) : file_size_(file_size) {}
  FetchController(FetchCommandSender commands, std::shared_ptr<StreamedFileShared> shared)
      : commands_(std::move(commands)), shared_(std::move(shared)), file_size_(shared_->file_size) {}

  // Asks for the range, which a reader waits on or which is wanted ahead of
  // it (fetch_task.h); the task clips it to the file. Ignored once the
  // download has ended.
  void fetch(ByteRange range, bool waited_on = false) const;
  // Asks for the range (clipped to the file) and waits until it is present;
  // WaitTimeout once no byte of the file has come for 8 s. Never on the
  // session's runtime.
  Result<void> fetch_blocking(ByteRange range) const;
  // Asks for the `length` bytes from the read position (those inside the
  // file), as bytes a reader waits on with `waited_on`, else as bytes wanted
  // ahead of it, and unless they are present, watches for them without
  // blocking; `changed` is called as next_bytes_watch.h says. Nothing when
  // they are present.
  std::optional<NextBytesWatch> watch_next(std::uint64_t length, bool waited_on,
                                           std::function<void()> changed) const;
  // Whether the range's bytes (those inside the file) are present.
  bool range_available(ByteRange range) const;
  // The same for the `length` bytes from the read position on.
  bool next_available(std::uint64_t length) const;
  bool range_to_end_available() const;
  // The load is done: reads ask ahead, the download asks for the read-ahead
  // from the read position at once, and playback's first wait is its own.
  void enter_stream_mode_and_ask_ahead() const;
  // How long the file plays: its own byte rate measures the audio ahead of
  // the reader from now on.
  void set_duration(std::chrono::milliseconds duration) const;
  // A seek's search begins, and its waits count from now: until
  // `enter_stream_mode_and_ask_ahead` once it landed, reads ask for what they
  // read alone, nothing ahead of them.
  void begin_seek() const;

  std::uint64_t file_size() const { return file_size_; }

 private:
  std::optional<FetchCommandSender> commands_;
  std::shared_ptr<StreamedFileShared> shared_;
  std::uint64_t file_size_;
};

class AudioFileSource final : public ByteSource {
 public:
  // From the cache when it holds the file, else streamed (see above).
  static asio::awaitable<Result<AudioFileSource>> open(std::shared_ptr<PlaybackSession> session, FileId file,
                                                       std::uint64_t bytes_per_second,
                                                       AudioFetchParams params = AudioFetchParams::get(),
                                                       std::stop_token stop = {});

  Result<std::size_t> read(std::span<std::uint8_t> buffer) override;
  Result<std::size_t> read_present(std::span<std::uint8_t> buffer) override;
  Result<std::size_t> peek(std::uint64_t position, std::span<std::uint8_t> buffer) override;
  Result<std::uint64_t> seek(SeekFrom target) override;
  Result<std::uint64_t> length() override;

  Result<FetchController> fetch_controller();
  bool is_cached() const { return std::holds_alternative<CachedAudioFile>(file_); }
  // Null for a cached file.
  StreamedAudioFile* streamed() { return std::get_if<StreamedAudioFile>(&file_); }

 private:
  explicit AudioFileSource(std::variant<CachedAudioFile, StreamedAudioFile> file) : file_(std::move(file)) {}
  ByteSource& source();

  std::variant<CachedAudioFile, StreamedAudioFile> file_;
};

}  // namespace qs
