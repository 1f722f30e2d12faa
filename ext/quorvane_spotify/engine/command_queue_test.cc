#include "engine/command_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace qs {
namespace {

using namespace std::chrono_literals;

std::uint64_t limit_of(const EngineCommand& command) { return std::get<PlaylistsCommand>(command).limit; }

TEST(CommandQueue, KeepsArrivalOrderAcrossSenders) {
  CommandQueue queue;
  std::vector<std::thread> senders;
  for (std::uint64_t sender = 0; sender < 4; ++sender) {
    senders.emplace_back([&queue, sender] {
      for (std::uint64_t i = 0; i < 100; ++i) {
        auto [reply, wait] = make_reply<std::vector<NamedRecord>>();
        queue.push(PlaylistsCommand{sender * 1000 + i, std::move(reply)});
      }
    });
  }
  std::vector<std::uint64_t> last(4, 0);
  std::vector<bool> seen(4, false);
  for (int i = 0; i < 400; ++i) {
    const std::uint64_t limit = limit_of(*queue.pop());
    const std::uint64_t sender = limit / 1000;
    if (seen[sender]) {
      EXPECT_GT(limit, last[sender]);
    }
    seen[sender] = true;
    last[sender] = limit;
  }
  for (std::thread& sender : senders) sender.join();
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
  EXPECT_EQ(queue.pop(), std::nullopt);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(queued_wait.wait(start, 40ms, std::chrono::hours(1)).empty());
  EXPECT_TRUE(late_wait.wait(start, 40ms, std::chrono::hours(1)).empty());
}

}  // namespace
}  // namespace qs
