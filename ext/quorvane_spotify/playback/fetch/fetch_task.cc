/*
 * Runs the download of one streamed file. A loop takes either a reader's command or a download
 * event. It requests what is missing, folds time-to-first-byte and throughput samples into the
 * shared estimates, writes arriving bytes into the temporary file, and hands the file over once it
 * is complete from byte 0. Requests are prepared and marked requested under the status mutex, so
 * no byte is asked twice, and each one then runs on its own strand. Their events come back on a
 * channel whose sender the task keeps. After every message `top_up` decides whether to prefetch
 * more ahead of the reader.
 */
#include "playback/fetch/fetch_task.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/strand.hpp>

#include <algorithm>
#include <ios>
#include <istream>
#include <streambuf>
#include <variant>

#include "base/asio_coroutine_warnings.h"
#include "base/logging.h"
#include "base/platform/platform.h"
#include "playback/fetch/detached_task.h"
#include "playback/fetch/log_targets.h"

namespace qs {

namespace {

using EventReceiver = UnboundedChannel<DownloadEvent>::Receiver;
using FetchMessage = std::variant<FetchCommand, DownloadEvent>;

// Truncates to whole milliseconds: 1999999 ns gives 1.
std::uint64_t whole_milliseconds(std::chrono::nanoseconds duration) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

// Whether `now` differs from `before` by more than a tenth of it, in floats.
bool changed_by_a_tenth(std::uint64_t before, std::uint64_t now) {
  // A zero baseline counts as changed, so the first estimate is logged and the division below
  // never divides by zero.
  if (before == 0) return true;
  // The absolute difference without signed arithmetic: 100 then 85 gives 15, and 15 / 100 = 0.15 >
  // 0.1, which counts as changed.
  const std::uint64_t difference = now > before ? now - before : before - now;
  return static_cast<float>(difference) / static_cast<float>(before) > 0.1f;
}

// The file's next message: a command or an event, chosen with even odds when
// both wait; nullopt once the command channel is closed. The waits take
// nothing, so the channel that loses the race keeps its message.
asio::awaitable<std::optional<FetchMessage>> next_message(FetchCommandReceiver& commands, EventReceiver& events,
                                                          std::minstd_rand& random) {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    // A coin flip decides which channel is polled first, so a steady flow on one channel cannot
    // starve the other.
    if (random() % 2 == 0) {
      if (std::optional<FetchCommand> command = commands.try_receive()) co_return FetchMessage(std::move(*command));
      if (commands.is_finished()) co_return std::nullopt;
      if (std::optional<DownloadEvent> event = events.try_receive()) co_return FetchMessage(std::move(*event));
    } else {
      if (std::optional<DownloadEvent> event = events.try_receive()) co_return FetchMessage(std::move(*event));
      if (std::optional<FetchCommand> command = commands.try_receive()) co_return FetchMessage(std::move(*command));
      if (commands.is_finished()) co_return std::nullopt;
    }
    // Either channel becoming ready wakes the loop, which then polls both again with a new flip.
    co_await (commands.wait() || events.wait());
  }
}

// Reads a file handle from its current position, for the cache's copy. A read
// error throws, which the stream turns into its bad state, so the cache
// refuses the copy instead of keeping a truncated file.
class FileReadBuffer final : public std::streambuf {
 public:
  explicit FileReadBuffer(platform::File& file) : file_(file) {}

 protected:
  // Refills the 64 KiB buffer on each call. A read of zero bytes is end of file. The first byte is
  // returned without being consumed, as underflow requires.
  int_type underflow() override {
    Result<std::size_t> count = file_.read(buffer_);
    if (!count) throw std::ios_base::failure(count.error().text());
    if (*count == 0) return traits_type::eof();
    char* begin = reinterpret_cast<char*>(buffer_);
    setg(begin, begin, begin + *count);
    return traits_type::to_int_type(*begin);
  }

 private:
  platform::File& file_;
  std::uint8_t buffer_[64 * 1024];
};

}  // namespace

Result<RangeRequest> SessionRangeRequester::prepare(std::size_t url, const std::string& address,
                                                    std::uint64_t offset, std::uint64_t length) {
  RangeRequest request;
  request.pending.emplace(QS_TRY(request_range(session_->http_client(), address, offset, length)));
  request.url = url;
  // Keeps a function holding the session, so the request can be prepared again later, possibly on
  // a fresh connection.
  request.prepare_again = prepare_requests_of(session_);
  request.offset = offset;
  request.length = length;
  return request;
}

std::function<Result<PendingResponse>(const std::string&, std::uint64_t, std::uint64_t, bool)> prepare_requests_of(
    std::shared_ptr<PlaybackSession> session) {
  // The session is captured by shared pointer, which keeps it alive as long as the function is
  // held.
  return [session = std::move(session)](const std::string& url, std::uint64_t offset, std::uint64_t length,
                                        bool fresh_connection) {
    return request_range(session->http_client(), url, offset, length, fresh_connection);
  };
}

void SessionRangeRequester::start(RangeRequest request, DownloadEventSender events) {
  // On a strand: a request waits for its answer, or its body's next piece,
  // beside a timer, and asio's cancellation of the loser must meet it there.
  spawn_detached(asio::make_strand(session_->executor()),
                 receive_range(shared_, std::move(events), std::move(request)));
}

FetchTask::FetchTask(std::shared_ptr<StreamedFileShared> shared, std::unique_ptr<RangeRequester> requester,
                     platform::TempFile output, std::optional<CompletionSender> completion,
                     DownloadEventSender events)
    : shared_(std::move(shared)),
      requester_(std::move(requester)),
      output_(std::move(output)),
      completion_(std::move(completion)),
      events_(std::move(events)),
      params_(shared_->params) {}

asio::awaitable<Result<void>> FetchTask::run(std::shared_ptr<StreamedFileShared> shared,
                                             std::unique_ptr<RangeRequester> requester, RangeRequest first,
                                             platform::TempFile output, FetchCommandReceiver commands,
                                             std::optional<CompletionSender> completion) {
  auto [events, event_receiver] = UnboundedChannel<DownloadEvent>::create();
  {
    quorvane::MutexLock lock(shared->status_mutex);
    // The first range is marked requested and begun under the lock before it starts, so the next
    // command sees it and does not ask for it again.
    shared->download_status.requested.add_range(ByteRange{first.offset, first.length});
    shared->begin_request(ByteRange{first.offset, first.length}, first.asked_by, first.stop);
  }
  // Started before the task exists; the events it sends wait in the unbounded channel until the
  // loop reads them.
  requester->start(std::move(first), events);
  FetchTask task(shared, std::move(requester), std::move(output), std::move(completion), std::move(events));

  // Seeded once per task, used only for the fair choice between the two channels.
  std::minstd_rand random(std::random_device{}());
  for (;;) {
    std::optional<FetchMessage> message = co_await next_message(commands, event_receiver, random);
    if (!message) {
      // Nobody reads the file any more: its requests end now.
      shared->stop_download();
      co_return Result<void>{};
    }
    if (FetchCommand* command = std::get_if<FetchCommand>(&*message)) {
      QS_CO_TRY_VOID(task.handle_command(*command));
    } else {
      // An error from either handler ends the task with that error; false means the file was
      // completed and handed over.
      QS_CO_TRY_ASSIGN(const bool go_on, task.handle_event(std::move(std::get<DownloadEvent>(*message))));
      if (!go_on) co_return Result<void>{};
    }
    // Runs after every message, including RequestEnded, so a freed read-ahead slot is refilled at
    // once.
    QS_CO_TRY_VOID(task.top_up());
  }
}

Result<void> FetchTask::handle_command(const FetchCommand& command) {
  return request_range(command.range.start, command.range.length, command.waited_on);
}

Result<void> FetchTask::request_range(std::uint64_t offset, std::uint64_t length, bool waited_on) {
  const std::uint64_t file_size = shared_->file_size;
  // Nothing lies there; the length below would wrap.
  if (offset >= file_size) return {};
  // Clamped to the end: offset 100 with length 500 in a 300-byte file asks for 200 bytes.
  length = std::min(length, file_size - offset);
  // A read-ahead is only a stream-mode request that no reader waits on; waited reads and
  // non-stream loads go out at once.
  const bool read_ahead = shared_->is_download_streaming() && !waited_on;

  // Held while requests are issued: issuing only prepares them. Through a
  // plain reference, so the lock analysis sees one object.
  StreamedFileShared& shared = *shared_;
  quorvane::MutexLock lock(shared.status_mutex);
  // A stopped download issues nothing, not even for a waiting reader.
  if (shared.stopped()) return {};
  ByteRangeSet missing(ByteRange{offset, length});
  // Only bytes that are neither downloaded nor already requested remain.
  missing.subtract_range_set(shared.download_status.downloaded);
  missing.subtract_range_set(shared.download_status.requested);
  if (missing.is_empty()) return {};
  if (read_ahead) {
    // One talking to the server and one waiting for its turn at most: the
    // prefetch asks on, from the reader's next missing byte, once one ends.
    if (shared.read_aheads() >= StreamedFileShared::kMostReadAheads) return {};
    // One request from the first missing byte, sized by stream_request_length, whatever length the
    // command gave.
    QS_TRY(ask(shared, missing.first().start, stream_request_length(), StreamedFileShared::AskedBy::kReadAhead));
    return {};
  }
  // What a reader waits on, or the load asked for: at least the least
  // request from each missing byte, where that many are missing.
  const StreamedFileShared::AskedBy asked_by =
      waited_on ? StreamedFileShared::AskedBy::kWaitingRead : StreamedFileShared::AskedBy::kLoad;
  // The end of what this loop has asked so far; a gap it already reached is skipped or trimmed.
  std::uint64_t asked_to = 0;
  for (const ByteRange& range : missing) {
    if (range.end() <= asked_to) continue;
    const std::uint64_t start = std::max(range.start, asked_to);
    // Each gap is asked from its start for at least the least request size. ask stops at the next
    // covered byte, so a 10-byte gap followed by requested bytes asks only those 10. The returned
    // end becomes the new mark.
    asked_to = QS_TRY(ask(shared, start, std::max(range.end() - start, params_.minimum_request_size), asked_by));
  }
  return {};
}

Result<std::uint64_t> FetchTask::ask(StreamedFileShared& shared, std::uint64_t start, std::uint64_t length,
                                     StreamedFileShared::AskedBy asked_by) {
  DownloadStatus& status = shared.download_status;
  // Up to the next byte that came or is asked for already: a request never
  // asks a byte twice.
  std::uint64_t end = std::min(shared.file_size, start + length);
  // In each set, the first range that begins after start caps the end, so the request stops short
  // of bytes already there.
  for (const ByteRangeSet* covered : {&status.downloaded, &status.requested}) {
    for (const ByteRange& range : *covered) {
      if (range.start > start) {
        end = std::min(end, range.start);
        break;
      }
    }
  }
  const ByteRange range{start, end - start};
  // The URL that served last; the request may switch to another URL when it goes out.
  const std::size_t url = shared.urls.current();
  RangeRequest request = QS_TRY(requester_->prepare(url, shared.urls.url(url), range.start, range.length));
  request.asked_by = asked_by;
  // Marked requested under the held lock before starting, so the loop's next ask and any later
  // command see it.
  status.requested.add_range(range);
  shared.begin_request(range, asked_by, request.stop);
  requester_->start(std::move(request), events_);
  return range.end();
}

std::uint64_t FetchTask::stream_request_length() const {
  const std::uint64_t least = params_.minimum_request_size;
  const std::uint64_t longest = std::max(least, shared_->bytes_of(params_.stream_request_time));
  // The throughput is clamped between the least request size and stream_request_time's worth of
  // bytes. If 3 s at the file's rate is 120000 bytes, a throughput of 500000 asks 120000 and one
  // of 30000 asks 65536.
  return std::clamp(shared_->throughput(), least, longest);
}

Result<void> FetchTask::prefetch(std::uint64_t bytes) {
  const std::uint64_t file_size = shared_->file_size;
  ByteRangeSet missing(ByteRange{0, file_size});
  {
    // A snapshot taken under the lock, which is released before request_range takes it again.
    quorvane::MutexLock lock(shared_->status_mutex);
    missing.subtract_range_set(shared_->download_status.downloaded);
    missing.subtract_range_set(shared_->download_status.requested);
  }
  const std::uint64_t position = shared_->read_position();
  ByteRangeSet ahead;
  if (position < file_size) ahead = missing.intersection(ByteRangeSet(ByteRange{position, file_size - position}));
  // Gaps at or after the read position come first; only when none is left ahead are holes behind
  // the reader filled.
  const ByteRangeSet& gaps = ahead.is_empty() ? missing : ahead;
  if (gaps.is_empty()) return {};
  // waited_on is false, so in stream mode this becomes a read-ahead sized by
  // stream_request_length, not by `bytes`.
  return request_range(gaps.first().start, std::min(gaps.first().length, bytes), false);
}

Result<void> FetchTask::top_up() {
  if (!shared_->is_download_streaming() || !has_free_slot()) return {};
  std::uint64_t pending = 0;
  {
    quorvane::MutexLock lock(shared_->status_mutex);
    // What a reader waits on goes first.
    if (shared_->requests_for_readers() > 0) return {};
    // Bytes requested but not yet arrived already count toward what is ahead.
    pending = shared_->download_status.requested.minus(shared_->download_status.downloaded).len();
  }
  const float ping = seconds_f32(shared_->ping_time());
  // The target in flight. With a ping of 0.5 s, factor 4 and a nominal rate of 20000 B/s, by_rate
  // is 40000. With a throughput of 200000, by_throughput is 100000, so desired is 100000.
  const std::uint64_t by_rate =
      saturating_u64(params_.prefetch_factor * ping * static_cast<float>(shared_->bytes_per_second));
  const std::uint64_t by_throughput = saturating_u64(ping * static_cast<float>(shared_->throughput()));
  const std::uint64_t desired = std::max(by_rate, by_throughput);
  // Only the shortfall is asked: 100000 desired with 30000 pending prefetches 70000.
  if (desired > pending) return prefetch(desired - pending);
  return {};
}

bool FetchTask::has_free_slot() const {
  quorvane::MutexLock lock(shared_->status_mutex);
  return shared_->read_aheads() < StreamedFileShared::kMostReadAheads;
}

Result<bool> FetchTask::handle_event(DownloadEvent event) {
  if (auto* throughput = std::get_if<DownloadEvent::Throughput>(&event.value)) {
    take_throughput(throughput->bytes_per_second);
    return true;
  }
  if (auto* first_byte = std::get_if<DownloadEvent::FirstByteTime>(&event.value)) {
    take_first_byte_time(first_byte->elapsed);
    return true;
  }
  // News for the prefetch, which looks after every message.
  if (std::holds_alternative<DownloadEvent::RequestEnded>(event.value)) return true;
  return take_data(std::move(std::get<DownloadEvent::Data>(event.value)));
}

void FetchTask::take_throughput(std::uint64_t sample) {
  // Samples below the floor are raised to it before averaging, which bounds how far one stalled
  // sample can pull the estimate down.
  if (sample < params_.minimum_throughput) {
    QS_LOG_WARN(kFetchReceiveLogTarget, "Throughput {} kbps lower than minimum {}, setting to minimum", sample / 1000,
                params_.minimum_throughput / 1000);
    sample = params_.minimum_throughput;
  }
  const std::uint64_t old = shared_->throughput();
  // The average of the sample and the previous estimate, so older samples lose half their weight
  // each time: old 100000 and sample 50000 give 75000. The first sample is taken as is.
  const std::uint64_t estimate = old != 0 ? (sample + old) / 2 : sample;
  if (changed_by_a_tenth(old, estimate))
    QS_LOG_TRACE(kFetchReceiveLogTarget, "Throughput now estimated as: {} kbps", estimate / 1000);
  shared_->set_throughput(estimate);
}

void FetchTask::take_first_byte_time(std::chrono::nanoseconds sample) {
  // Capped before it enters the sample window, so one stalled answer cannot dominate the estimate.
  if (sample > params_.maximum_ping) {
    QS_LOG_WARN(kFetchReceiveLogTarget, "Time to first byte {} ms exceeds maximum {}, setting to maximum",
                whole_milliseconds(sample), whole_milliseconds(params_.maximum_ping));
    sample = params_.maximum_ping;
  }
  std::uint64_t old_ms = shared_->ping_time_ms();
  // Before any estimate exists, the initial guess serves as the baseline, only to decide whether
  // to log.
  if (old_ms == 0) old_ms = whole_milliseconds(params_.initial_ping_estimate);

  first_byte_times_.add(sample);
  const std::uint64_t new_ms = whole_milliseconds(*first_byte_times_.estimate());
  if (changed_by_a_tenth(old_ms, new_ms))
    QS_LOG_TRACE(kFetchReceiveLogTarget, "Time to first byte now estimated as: {} ms", new_ms);
  shared_->set_ping_time_ms(new_ms);
}

Result<bool> FetchTask::take_data(DownloadEvent::Data data) {
  // Data that arrives after finish has emptied output_ fails the task with kOutput.
  if (!output_) return fail(audio_fetch_error(AudioFetchError::kOutput));
  // Never past the end of the file, whatever a server sent.
  const std::uint64_t room = data.offset < shared_->file_size ? shared_->file_size - data.offset : 0;
  if (data.bytes.size() > room) data.bytes.resize(static_cast<std::size_t>(room));
  platform::File& file = output_->file();
  QS_TRY(file.seek(SeekFrom::start(data.offset)));
  QS_TRY(file.write_all(data.bytes));

  std::uint64_t complete = 0;
  {
    quorvane::MutexLock lock(shared_->status_mutex);
    // Marked downloaded only after the write succeeded, so readers never see bytes that are absent
    // from the file.
    shared_->download_status.downloaded.add_range(ByteRange{data.offset, data.bytes.size()});
    // A trickle's bytes wake the readers, but do not put off their limit.
    if (data.trickled) {
      shared_->notify_changed();
    } else {
      shared_->notify_arrival();
    }
    // The length of the contiguous run from byte 0; the file is complete once this reaches the
    // size, in whatever order the pieces came.
    complete = shared_->download_status.downloaded.contained_length_from_value(0);
  }
  if (complete < shared_->file_size) return true;
  QS_TRY(finish());
  return false;
}

Result<void> FetchTask::finish() {
  // Both are taken out first, so a second call finds output_ empty and does nothing.
  std::optional<platform::TempFile> output = std::exchange(output_, std::nullopt);
  std::optional<CompletionSender> completion = std::exchange(completion_, std::nullopt);
  if (!output) return {};
  // Rewound so that the receiver reads from the start.
  QS_TRY(output->file().seek(SeekFrom::start(0)));
  if (!completion) return {};
  // A failed send ends the task with a kChannel error.
  if (!std::move(*completion).send(std::move(*output))) return fail(audio_fetch_error(AudioFetchError::kChannel));
  return {};
}

asio::awaitable<void> on_download_complete(std::shared_ptr<PlaybackSession> session, FileId file,
                                           CompletionReceiver completion) {
  Result<platform::TempFile> finished = co_await completion.receive();
  // No file arrives when the sender is dropped without sending, so nothing is cached.
  if (!finished) co_return;
  QS_LOG_DEBUG(kFetchLogTarget, "Downloading file {} complete", file.to_base16());
  const Cache* cache = session->cache();
  // Without a cache, or a path for this file, there is nothing to copy.
  if (cache == nullptr) co_return;
  const std::optional<std::filesystem::path> path = cache->file_path(file);
  if (!path) co_return;
  // The stream reads from the handle's current position, which finish rewound to 0.
  FileReadBuffer buffer(finished->file());
  std::istream source(&buffer);
  const std::string shown = debug_quote(platform::lossy_path_text(*path));
  // A read error inside the buffer puts the stream in its bad state, so save_file fails and the
  // error is logged.
  if (Result<std::filesystem::path> saved = cache->save_file(file, source); !saved) {
    QS_LOG_ERROR(kFetchLogTarget, "Error caching file {} to {}: {}", file.to_base16(), shown,
                 saved.error().text());
  } else {
    QS_LOG_DEBUG(kFetchLogTarget, "File {} cached to {}", file.to_base16(), shown);
  }
}

}  // namespace qs
