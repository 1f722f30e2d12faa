#include "playback/fetch/next_bytes_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "playback/fetch/audio_file.h"

namespace qs {
namespace {

using namespace std::chrono_literals;

// A file of 1 MiB whose reader stands at 100000, with its command channel;
// nothing downloads it but the test.
struct WatchedFile {
  explicit WatchedFile(std::chrono::milliseconds limit = 8000ms, const std::stop_token& stop = {}) {
    AudioFetchParams params = AudioFetchParams::get();
    params.download_timeout = limit;
    shared = std::make_shared<StreamedFileShared>("http://127.0.0.1:9/audio", 1 << 20, 40960, params,
                                                  asio::any_io_executor(), stop);
    shared->set_read_position(100000);
    auto [sender, receiver] = UnboundedChannel<FetchCommand>::create();
    controller.emplace(std::move(sender), shared);
    requests.emplace(std::move(receiver));
  }

  void arrive(ByteRange range) {
    quorvane::MutexLock lock(shared->status_mutex);
    shared->download_status.requested.subtract_range(range);
    shared->download_status.downloaded.add_range(range);
    shared->notify_arrival();
  }
  void request(ByteRange range) {
    quorvane::MutexLock lock(shared->status_mutex);
    shared->download_status.requested.add_range(range);
  }
  // The ranges asked, each as bytes a reader waits on.
  std::vector<ByteRange> asked() {
    std::vector<ByteRange> ranges;
    while (std::optional<FetchCommand> command = requests->try_receive()) {
      EXPECT_TRUE(command->waited_on);
      ranges.push_back(command->range);
    }
    return ranges;
  }
  bool waited_for() {
    quorvane::MutexLock lock(shared->status_mutex);
    return shared->waiting_deadline().has_value();
  }
  std::optional<NextBytesWatch> watch() {
    return controller->watch_next(65536, true, [this] { ++changes; });
  }

  std::shared_ptr<StreamedFileShared> shared;
  std::optional<FetchController> controller;
  std::optional<FetchCommandReceiver> requests;
  std::atomic<int> changes{0};
};

// "present", "missing", or the error's text.
std::string look(const NextBytesWatch& watch) {
  Result<bool> present = watch.present_or_ask_again();
  if (!present) return present.error().error().text();
  return *present ? "present" : "missing";
}

TEST(NextBytesWatch, WatchesOnlyForMissingBytesAndAsksForThem) {
  // Present: nothing to watch, nothing asked.
  WatchedFile present;
  present.arrive({100000, 65536});
  EXPECT_FALSE(present.watch());
  EXPECT_FALSE(present.waited_for());
  EXPECT_TRUE(present.asked().empty());

  // A cached file's bytes are all there.
  EXPECT_FALSE(FetchController(1 << 20).watch_next(65536, true, [] {}));

  // Missing: watched as a wait of the reader side, told of each change.
  WatchedFile missing;
  std::optional<NextBytesWatch> watch = missing.watch();
  ASSERT_TRUE(watch);
  EXPECT_TRUE(missing.waited_for());
  EXPECT_EQ(look(*watch), "missing");
  // No request covers the bytes: the look asks for them again.
  EXPECT_EQ(missing.asked(), (std::vector<ByteRange>{{100000, 65536}, {100000, 65536}}));
  missing.request({100000, 65536});
  EXPECT_EQ(look(*watch), "missing");
  EXPECT_TRUE(missing.asked().empty());
  missing.arrive({100000, 60000});
  EXPECT_EQ(missing.changes, 1);
  EXPECT_EQ(look(*watch), "missing");
  missing.arrive({160000, 5536});
  EXPECT_EQ(missing.changes, 2);
  EXPECT_EQ(look(*watch), "present");
  watch.reset();
  EXPECT_FALSE(missing.waited_for());
  missing.arrive({0, 1000});
  EXPECT_EQ(missing.changes, 2);

  // Near the end only what is left of the file is waited for.
  WatchedFile end;
  end.shared->set_read_position((1 << 20) - 100);
  std::optional<NextBytesWatch> last = end.watch();
  ASSERT_TRUE(last);
  end.arrive({(1 << 20) - 100, 100});
  EXPECT_EQ(look(*last), "present");
}

TEST(NextBytesWatch, EndsAsABlockingWaitEnds) {
  // A stopped download: Cancelled, and the watcher is told.
  std::stop_source stop;
  WatchedFile stopped(8000ms, stop.get_token());
  std::optional<NextBytesWatch> watch = stopped.watch();
  ASSERT_TRUE(watch);
  stop.request_stop();
  EXPECT_EQ(stopped.changes, 1);
  EXPECT_EQ(look(*watch), "the download was stopped");

  // No byte for the limit: WaitTimeout at the deadline, not before; a read
  // that follows continues the limit and times out at once.
  constexpr auto kLimit = 1000ms;
  WatchedFile starved(kLimit);
  const auto began = std::chrono::steady_clock::now();
  std::optional<NextBytesWatch> starving = starved.watch();
  ASSERT_TRUE(starving);
  const std::optional<StreamedFileShared::Clock::time_point> deadline = starving->deadline();
  ASSERT_TRUE(deadline);
  EXPECT_GE(*deadline - began, kLimit);
  while (look(*starving) == "missing") std::this_thread::sleep_for(10ms);
  EXPECT_GE(std::chrono::steady_clock::now(), *deadline);
  EXPECT_EQ(look(*starving), "wait timeout exceeded");
  starving.reset();
  const auto read = std::chrono::steady_clock::now();
  Result<void> blocking = starved.controller->fetch_blocking({100000, 65536});
  const auto read_took = std::chrono::steady_clock::now() - read;
  ::testing::Test::RecordProperty(
      "read_after_watch_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(read_took).count()));
  ASSERT_FALSE(blocking);
  EXPECT_EQ(blocking.error().kind(), ErrorKind::kDeadlineExceeded);
  EXPECT_LT(read_took, kLimit);
}

}  // namespace
}  // namespace qs
