// The player thread against a recording sink: order, volume, purge, pause and
// bookmarks, with the bridge thread and the player thread racing as they do in use.
#include "platform/linux/pcm_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quorvane::bridge::testing {
namespace {

using namespace std::chrono_literals;

// Shared between the test and the sink, so the recorded writes remain readable after the sink has
// been replaced or destroyed.
struct SinkRecord {
  Mutex mutex;
  std::vector<std::int16_t> written QUORVANE_GUARDED_BY(mutex);
  int discards QUORVANE_GUARDED_BY(mutex) = 0;
};

// Takes 1 ms per write, so that playback lasts long enough to be interrupted.
class RecordingSink final : public AudioSink {
 public:
  explicit RecordingSink(std::shared_ptr<SinkRecord> record) : record_(std::move(record)) {}
  // The 1 ms sleep per block makes a 20-sample block last 1 ms, so long utterances can be
  // interrupted mid-play.
  void Write(std::span<const std::int16_t> samples) override {
    std::this_thread::sleep_for(1ms);
    MutexLock lock(record_->mutex);
    record_->written.insert(record_->written.end(), samples.begin(), samples.end());
  }
  void Drain() override {}
  void Discard() override {
    MutexLock lock(record_->mutex);
    ++record_->discards;
  }
  void Pause() override {}
  void Resume() override {}

 private:
  std::shared_ptr<SinkRecord> record_;
};

constexpr int kRate = 1000;  // 20 samples a block

std::size_t WrittenCount(SinkRecord& record) {
  MutexLock lock(record.mutex);
  return record.written.size();
}

// Two utterances at volume 50, the second appended as 10 and then 20 samples. The expected output
// is 50 samples of 500 followed by 30 of -1000, in that order.
TEST(PcmPlayer, PlaysUtterancesInOrderAtTheVolume) {
  auto record = std::make_shared<SinkRecord>();
  PcmPlayer player(kRate, std::make_unique<RecordingSink>(record));
  player.SetVolume(50);
  const std::vector<std::int16_t> first(50, 1000), second(30, -2000);
  const std::uint64_t a = player.BeginUtterance();
  player.Append(a, first);
  player.EndUtterance(a);
  const std::uint64_t b = player.BeginUtterance();
  player.Append(b, std::span(second).first(10));
  player.Append(b, std::span(second).subspan(10));
  player.EndUtterance(b);
  player.WaitDone(b);
  EXPECT_FALSE(player.Speaking());
  std::vector<std::int16_t> expected(50, 500);
  expected.insert(expected.end(), 30, -1000);
  MutexLock lock(record->mutex);
  EXPECT_EQ(record->written, expected);
}

TEST(PcmPlayer, PurgeCompletesQueuedSpeechAtOnce) {
  auto record = std::make_shared<SinkRecord>();
  PcmPlayer player(kRate, std::make_unique<RecordingSink>(record));
  const std::uint64_t id = player.BeginUtterance();
  // 20 000 samples are 1000 blocks of 20, about a second of writes, so the utterance is still
  // playing when the purge comes at 20 ms.
  player.Append(id, std::vector<std::int16_t>(20 * 1000, 7));  // 1000 writes
  player.EndUtterance(id);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(player.Speaking());
  player.Purge();
  player.WaitDone(id);
  EXPECT_FALSE(player.Speaking());
  const std::size_t after_purge = WrittenCount(*record);
  std::this_thread::sleep_for(20ms);
  EXPECT_LE(WrittenCount(*record), after_purge + 20);  // at most the block in flight
  EXPECT_LT(WrittenCount(*record), 20u * 1000u);
  MutexLock lock(record->mutex);
  // Exactly one discard is expected: the purge's. The destructor's discard runs only after this
  // check, since the lock is released first.
  EXPECT_EQ(record->discards, 1);
}

TEST(PcmPlayer, PauseHoldsPlaybackUntilResume) {
  auto record = std::make_shared<SinkRecord>();
  PcmPlayer player(kRate, std::make_unique<RecordingSink>(record));
  // Pausing before any utterance exists still holds playback, so nothing is written during the 30
  // ms wait.
  player.Pause();
  const std::uint64_t id = player.BeginUtterance();
  player.Append(id, std::vector<std::int16_t>(100, 3));
  player.EndUtterance(id);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(WrittenCount(*record), 0u);
  EXPECT_TRUE(player.Speaking());
  player.Resume();
  player.WaitDone(id);
  EXPECT_EQ(WrittenCount(*record), 100u);
}

TEST(PcmPlayer, BookmarksAreReachedWhenPlayed) {
  auto record = std::make_shared<SinkRecord>();
  PcmPlayer player(kRate, std::make_unique<RecordingSink>(record));
  EXPECT_EQ(player.LastBookmark(), std::nullopt);
  const std::uint64_t id = player.BeginUtterance();
  // A bookmark can be added before any samples exist. "end" at offset 60 is reached with the last
  // block, and LastBookmark reports only the latest one.
  player.AddBookmark(id, 10, "early");
  player.Append(id, std::vector<std::int16_t>(60, 1));
  player.AddBookmark(id, 60, "end");
  player.EndUtterance(id);
  player.WaitDone(id);
  EXPECT_EQ(player.LastBookmark(), "end");
}

TEST(PcmPlayer, ReplacesTheSinkWhilePlaying) {
  auto first = std::make_shared<SinkRecord>();
  auto second = std::make_shared<SinkRecord>();
  PcmPlayer player(kRate, std::make_unique<RecordingSink>(first));
  const std::uint64_t id = player.BeginUtterance();
  // 800 samples are 40 blocks. Swapping sinks after about 10 ms splits the output between the two
  // sinks without losing or repeating a block.
  player.Append(id, std::vector<std::int16_t>(20 * 40, 2));
  player.EndUtterance(id);
  std::this_thread::sleep_for(10ms);
  player.ReplaceSink(std::make_unique<RecordingSink>(second));
  player.WaitDone(id);
  EXPECT_EQ(WrittenCount(*first) + WrittenCount(*second), 20u * 40u);
}

}  // namespace
}  // namespace quorvane::bridge::testing
