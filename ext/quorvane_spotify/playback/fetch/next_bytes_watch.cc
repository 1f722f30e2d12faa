/*
 * Lets a reader wait for a byte range of a streamed file: begin tests the range and registers a
 * watch under the file's status lock, end unregisters it once, and each wake-up calls
 * present_or_ask_again, which reports the bytes, a stop or a passed deadline, or asks again.
 */
#include "playback/fetch/next_bytes_watch.h"

#include <utility>

namespace qs {
namespace {

bool present(const DownloadStatus& status, ByteRange wanted) {
  return wanted.length <= status.downloaded.contained_length_from_value(wanted.start);
}

}  // namespace

std::optional<NextBytesWatch> NextBytesWatch::begin(std::shared_ptr<StreamedFileShared> shared,
                                                    FetchCommandSender commands, ByteRange wanted, bool waited_on,
                                                    std::function<void()> changed) {
  StreamedFileShared& file = *shared;
  // The test and the start of the watch under one lock: no change falls between them unseen.
  quorvane::MutexLock lock(file.status_mutex);
  // Already present: no watch is begun, so nothing needs ending.
  if (present(file.download_status, wanted)) return std::nullopt;
  file.begin_watch(std::move(changed));
  return NextBytesWatch(std::move(shared), std::move(commands), wanted, waited_on);
}

NextBytesWatch& NextBytesWatch::operator=(NextBytesWatch&& other) noexcept {
  if (this == &other) return *this;
  // This watch ends before taking the other's; the moved-from pointer is left empty, so the
  // other's destructor ends nothing and each begin_watch meets one end_watch.
  end();
  shared_ = std::move(other.shared_);
  commands_ = std::move(other.commands_);
  wanted_ = other.wanted_;
  waited_on_ = other.waited_on_;
  return *this;
}

NextBytesWatch::~NextBytesWatch() { end(); }

void NextBytesWatch::end() {
  if (!shared_) return;
  // Released after the lock: it may be the file's last holder.
  const std::shared_ptr<StreamedFileShared> shared = std::move(shared_);
  StreamedFileShared& file = *shared;
  quorvane::MutexLock lock(file.status_mutex);
  file.end_watch();
}

Result<bool> NextBytesWatch::present_or_ask_again() const {
  StreamedFileShared& file = *shared_;
  quorvane::MutexLock lock(file.status_mutex);
  // Bytes that arrived win over a stop or a passed deadline, which are checked only after them.
  if (present(file.download_status, wanted_)) return true;
  if (file.stopped()) return fail(download_stopped_error());
  if (const auto deadline = file.waiting_deadline(); deadline && StreamedFileShared::Clock::now() >= *deadline) {
    return fail(audio_fetch_error(AudioFetchError::kWaitTimeout));
  }
  // A request that gave up left part of the bytes unrequested: ask again.
  const ByteRangeSet covered = file.download_status.downloaded.union_with(file.download_status.requested);
  // Only bytes neither downloaded nor still requested bring a new command, so a wake-up while a
  // request is in flight sends nothing; false tells the caller to wait again.
  if (wanted_.length > covered.contained_length_from_value(wanted_.start)) {
    (void)commands_.send(FetchCommand{wanted_, waited_on_});
  }
  return false;
}

std::optional<StreamedFileShared::Clock::time_point> NextBytesWatch::deadline() const {
  StreamedFileShared& file = *shared_;
  quorvane::MutexLock lock(file.status_mutex);
  return file.waiting_deadline();
}

}  // namespace qs
