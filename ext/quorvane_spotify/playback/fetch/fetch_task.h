// The background download of one streamed audio file into its temporary file.
//
// The task decides which ranges to request and when. What a reader waits on,
// and whatever is asked outside stream mode (the load's reads, a seek's), goes
// at once, beside anything under way, at least 64 KiB from each missing byte
// where that many are missing. Ahead of the reader in stream mode, read-ahead
// requests talk to the server one at a time, in the order asked, and at most
// one more waits for its turn: a second at the measured rate and at most 3 s
// at the file's rate (at least 64 KiB), from the first byte that is missing.
// A wish to read ahead beyond that is left to the prefetch, which, while no
// request for a reader is under way, keeps max(4 x ping x nominal rate,
// ping x throughput) bytes requested ahead, from the reader's next missing
// byte on. A request never asks a byte that came or is asked for already,
// so it stops short where such bytes follow. It keeps the file's time-to-first-byte
// and throughput estimates, writes each piece of a body at its offset as it
// comes, marks it downloaded and wakes the readers; once the bytes from 0 reach the file's
// size it hands the file to `on_download_complete`, which copies it into the
// audio cache when there is one.
//
// It ends when the reader side is gone (every FetchCommand sender dropped),
// which also stops the download (streamed_file_shared.h): its requests end at
// once and no other goes out; when the file is complete; or at its first
// error; nobody waits for it. Once the download is stopped it issues no
// request. Every request is prepared for the URL of the file's list that
// served last (download_urls.h); it may ask another when it goes out.
// Log target "brackmoor_audio::fetch::receive" (the completion:
// "brackmoor_audio::fetch").
//
// Threading: the task and its requests run on the session's runtime; it alone
// writes the file, `downloaded` and the estimates.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "base/one_shot.h"
#include "base/platform/temp_file.h"
#include "base/unbounded_channel.h"
#include "playback/fetch/fetch_params.h"
#include "playback/fetch/link_times.h"
#include "playback/fetch/playback_session.h"
#include "playback/fetch/range_request.h"
#include "playback/fetch/streamed_file_shared.h"

namespace qs {

using FetchCommandSender = UnboundedChannel<FetchCommand>::Sender;
using FetchCommandReceiver = UnboundedChannel<FetchCommand>::Receiver;
using CompletionSender = OneShot<platform::TempFile>::Sender;
using CompletionReceiver = OneShot<platform::TempFile>::Receiver;

// How the task issues the request of one range: prepared at once for the URL
// `url` of the file's list, whose address is `address` (nothing goes to the
// server yet), then received by a task of its own.
class RangeRequester {
 public:
  virtual ~RangeRequester() = default;
  virtual Result<RangeRequest> prepare(std::size_t url, const std::string& address, std::uint64_t offset,
                                       std::uint64_t length) = 0;
  virtual void start(RangeRequest request, DownloadEventSender events) = 0;
};

// How a request of the file is prepared anew through the session's HTTP
// client (RangeRequest::prepare_again).
std::function<Result<PendingResponse>(const std::string&, std::uint64_t, std::uint64_t, bool)> prepare_requests_of(
    std::shared_ptr<PlaybackSession> session);

// Requests through the session's HTTP client, received on its runtime, each
// on a strand of its own.
class SessionRangeRequester final : public RangeRequester {
 public:
  SessionRangeRequester(std::shared_ptr<PlaybackSession> session, std::shared_ptr<StreamedFileShared> shared)
      : session_(std::move(session)), shared_(std::move(shared)) {}
  Result<RangeRequest> prepare(std::size_t url, const std::string& address, std::uint64_t offset,
                               std::uint64_t length) override;
  void start(RangeRequest request, DownloadEventSender events) override;

 private:
  std::shared_ptr<PlaybackSession> session_;
  std::shared_ptr<StreamedFileShared> shared_;
};

class FetchTask {
 public:
  // The download until it ends (see above). The first request, prepared and
  // answered already, is received first. Runs on a strand, or a context of
  // one thread: it waits on its two channels at once.
  static asio::awaitable<Result<void>> run(std::shared_ptr<StreamedFileShared> shared,
                                           std::unique_ptr<RangeRequester> requester, RangeRequest first,
                                           platform::TempFile output, FetchCommandReceiver commands,
                                           std::optional<CompletionSender> completion);

  FetchTask(std::shared_ptr<StreamedFileShared> shared, std::unique_ptr<RangeRequester> requester,
            platform::TempFile output, std::optional<CompletionSender> completion, DownloadEventSender events);

  Result<void> handle_command(const FetchCommand& command);
  // False once the file is complete and handed over.
  Result<bool> handle_event(DownloadEvent event);
  // Requests what of [offset, offset + length) is neither downloaded nor
  // requested, widened (see above); nothing at or past the end of the file.
  Result<void> request_range(std::uint64_t offset, std::uint64_t length, bool waited_on = false);
  // Requests up to `bytes` of the first gap after the read position, else of
  // the earliest gap.
  Result<void> prefetch(std::uint64_t bytes);
  // The prefetch decision after every message, in stream mode with room for
  // a read-ahead and no request for a reader under way.
  Result<void> top_up();
  // Whether a read-ahead may be asked (see above).
  bool has_free_slot() const;
  Result<void> finish();

 private:
  // Asks for `length` bytes from `start`, a missing byte, or up to the next
  // byte that came or is asked for; gives the end of what it asked.
  Result<std::uint64_t> ask(StreamedFileShared& shared, std::uint64_t start, std::uint64_t length,
                            StreamedFileShared::AskedBy asked_by) QUORVANE_REQUIRES(shared.status_mutex);
  std::uint64_t stream_request_length() const;
  void take_throughput(std::uint64_t sample);
  void take_first_byte_time(std::chrono::nanoseconds sample);
  Result<bool> take_data(DownloadEvent::Data data);

  std::shared_ptr<StreamedFileShared> shared_;
  std::unique_ptr<RangeRequester> requester_;
  std::optional<platform::TempFile> output_;
  std::optional<CompletionSender> completion_;
  DownloadEventSender events_;  // kept, so the event channel never closes while the task runs
  const AudioFetchParams params_;
  LatestSamples first_byte_times_;
};

// Waits for the finished file, then copies it into the session's audio cache
// when there is one; does nothing when the sender goes without sending.
asio::awaitable<void> on_download_complete(std::shared_ptr<PlaybackSession> session, FileId file,
                                           CompletionReceiver completion);

}  // namespace qs
