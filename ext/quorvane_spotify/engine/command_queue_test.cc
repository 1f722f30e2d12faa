#include "engine/command_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace qs {
namespace {

using namespace std::chrono_literals;

std::uint64_t limit_of(const EngineCommand& command) { return std::get<PlaylistsCommand>(command).limit; }

// Each drain runs on a thread of its own here, as on the runtime: commands of
// several senders arrive in each sender's order, one queued before serve()
// first, and a drain starts only after the last one has ended.
TEST(CommandQueue, DrainsOneAtATimeInArrivalOrder) {
  CommandQueue queue;
  constexpr std::uint64_t kEarly = 9999;
  auto [early_reply, early_wait] = make_reply<std::vector<NamedRecord>>();
  queue.push(PlaylistsCommand{kEarly, std::move(early_reply)});

  std::mutex drains_mutex;
  std::vector<std::thread> drains;
  std::atomic<int> handling{0};
  std::atomic<int> overlaps{0};
  std::atomic<std::size_t> count{0};
  std::vector<std::uint64_t> handled;  // touched by one drain at a time
  queue.serve([&] {
    std::lock_guard lock(drains_mutex);
    drains.emplace_back([&] {
      while (std::optional<EngineCommand> command = queue.next()) {
        if (handling.fetch_add(1) != 0) overlaps.fetch_add(1);
        handled.push_back(limit_of(*command));
        handling.fetch_sub(1);
        count.fetch_add(1);
      }
    });
  });

  std::vector<std::thread> senders;
  for (std::uint64_t sender = 0; sender < 4; ++sender) {
    senders.emplace_back([&queue, sender] {
      for (std::uint64_t i = 0; i < 100; ++i) {
        auto [reply, wait] = make_reply<std::vector<NamedRecord>>();
        queue.push(PlaylistsCommand{sender * 1000 + i, std::move(reply)});
        if (i % 10 == 0) std::this_thread::sleep_for(100us);  // let the queue run dry now and then
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  for (int i = 0; i < 10'000 && count.load() < 401; ++i) std::this_thread::sleep_for(1ms);
  queue.close();
  queue.wait_until_closed_and_idle();
  {
    std::lock_guard lock(drains_mutex);
    for (std::thread& drain : drains) drain.join();
  }

  EXPECT_EQ(overlaps.load(), 0);
  ASSERT_EQ(handled.size(), 401u);
  EXPECT_EQ(handled.front(), kEarly);
  std::vector<std::uint64_t> last(4, 0);
  std::vector<bool> seen(4, false);
  for (std::size_t i = 1; i < handled.size(); ++i) {
    const std::uint64_t sender = handled[i] / 1000;
    if (seen[sender]) {
      EXPECT_GT(handled[i], last[sender]);
    }
    seen[sender] = true;
    last[sender] = handled[i];
  }
}

// A closed queue drops what it holds and what comes later: the round trips
// waiting on those commands answer their default. Their limit is out of reach,
// so only the dropped commands end the waits.
TEST(CommandQueue, ClosingDropsCommandsAndEndsTheirWaits) {
  CommandQueue queue;
  auto [queued_reply, queued_wait] = make_reply<std::vector<NamedRecord>>();
  queue.push(PlaylistsCommand{1, std::move(queued_reply)});
  queue.close();
  auto [late_reply, late_wait] = make_reply<std::vector<NamedRecord>>();
  EXPECT_FALSE(queue.push(PlaylistsCommand{2, std::move(late_reply)}));
  EXPECT_EQ(queue.next(), std::nullopt);
  queue.wait_until_closed_and_idle();

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(queued_wait.wait(start, 40ms, std::chrono::hours(1)).empty());
  EXPECT_TRUE(late_wait.wait(start, 40ms, std::chrono::hours(1)).empty());
}

}  // namespace
}  // namespace qs
