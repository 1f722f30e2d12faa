// A wait of a streamed file's reader side for the bytes it reads next that
// does not block its thread: the player, which must go on seeing commands
// while the download is starved, watches for the bytes its decoder reads next
// instead of blocking in the read.
//
//   std::optional<NextBytesWatch> watch = controller.watch_next(length, true, [=] { wake the player; });
//   if (!watch) ... present: read on
//   Result<bool> present = watch->present_or_ask_again();  // at every wake-up and at watch->deadline()
//
// While it lives the watch is a wait of the reader side, as a read's is: the
// download aims its last try before the watch's limit, and a read that
// follows the watch within a second continues that limit, so a read after a
// watch that ran out times out at once. `changed` runs after every change of
// the download that may let the reader go on (bytes arrived, a request gave
// its range up, the download stopped), on the download's thread with the
// file's lock held: it must only hand the news on.
//
// Threading: the reader side's thread; `changed` runs on any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"
#include "playback/fetch/fetch_task.h"
#include "playback/fetch/range_set.h"
#include "playback/fetch/streamed_file_shared.h"

namespace qs {

class NextBytesWatch {
 public:
  // Watches for `wanted` (inside the file), unless it is present already;
  // asked again, when a request gave it up, as the reader's wait
  // (`waited_on`) or as wanted ahead of it.
  static std::optional<NextBytesWatch> begin(std::shared_ptr<StreamedFileShared> shared, FetchCommandSender commands,
                                             ByteRange wanted, bool waited_on, std::function<void()> changed);
  NextBytesWatch(NextBytesWatch&& other) noexcept = default;
  NextBytesWatch& operator=(NextBytesWatch&& other) noexcept;
  NextBytesWatch(const NextBytesWatch&) = delete;
  NextBytesWatch& operator=(const NextBytesWatch&) = delete;
  // Ends the wait.
  ~NextBytesWatch();

  // True once the bytes are present, false while they are missing (a range
  // that a request gave up is asked for again); WaitTimeout once no byte of
  // the file came for the reader's limit, Cancelled once the download was
  // stopped: the errors a blocking wait ends with.
  Result<bool> present_or_ask_again() const;
  // When present_or_ask_again() gives WaitTimeout unless a byte comes first.
  std::optional<StreamedFileShared::Clock::time_point> deadline() const;

 private:
  NextBytesWatch(std::shared_ptr<StreamedFileShared> shared, FetchCommandSender commands, ByteRange wanted,
                 bool waited_on)
      : shared_(std::move(shared)), commands_(std::move(commands)), wanted_(wanted), waited_on_(waited_on) {}
  void end();

  std::shared_ptr<StreamedFileShared> shared_;  // null once moved from
  FetchCommandSender commands_;
  ByteRange wanted_;
  bool waited_on_;
};

}  // namespace qs
