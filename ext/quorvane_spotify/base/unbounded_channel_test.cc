/*
 * Exercises UnboundedChannel from ordering through closing, cancellation and threads.
 * Single-thread tests drive an io_context by hand: poll runs ready handlers without blocking, so a
 * test can park a receive, act on the channel, and then observe the outcome. run is used when a
 * coroutine must finish. Outcome and record capture what a handler received, and Tracked counts
 * live messages so teardown can be checked. The thread tests check two things with several
 * producers: each sender's order holds, and receives cancelled by a racing timer on a strand
 * neither drop nor duplicate a message.
 */
#include "base/unbounded_channel.h"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/asio_coroutine_warnings.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using asio::experimental::awaitable_operators::operator||;
using Channel = UnboundedChannel<int>;

// What a receive handed to its handler, recorded for the test to read.
struct Outcome {
  bool done = false;
  std::error_code error;
  std::optional<int> message;
};

// The handler holds a reference, so the Outcome must outlive every poll that can run it. done
// tells a completed receive from one still parked.
auto record(Outcome& outcome) {
  return [&outcome](std::error_code error, std::optional<int> message) {
    outcome = {true, error, message};
  };
}

TEST(UnboundedChannel, DeliversInOrderThenEndsWhenTheLastSenderGoes) {
  asio::io_context io;
  auto [sender, receiver] = Channel::create();
  {
    // The copy raises the sender count to two, so leaving this block brings it back to one without
    // closing the channel.
    Channel::Sender second = sender;
    ASSERT_TRUE(sender.send(1));
    ASSERT_TRUE(second.send(2));
    ASSERT_TRUE(sender.send(3));
  }
  std::vector<int> received;
  bool ended = false;
  { Channel::Sender last = std::move(sender); }
  asio::co_spawn(io, [&, rx = std::move(receiver)]() mutable -> asio::awaitable<void> {
    while (std::optional<int> message = co_await rx.receive()) received.push_back(*message);
    ended = true;
  }, asio::detached);
  io.run();
  EXPECT_EQ(received, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(ended);
}

enum class Closing { kSenderClose, kReceiverClose, kLastSenderGone, kReceiverGone };
struct CloseCase {
  Closing how;
  std::vector<int> still_received;
};
// Three ways of closing keep message 7 for the receiver. Dropping the receiver discards the queue
// and leaves no receiver to check.
const CloseCase kCloseCases[] = {
    {Closing::kSenderClose, {7}},
    {Closing::kReceiverClose, {7}},
    {Closing::kLastSenderGone, {7}},
    {Closing::kReceiverGone, {}},
};

TEST(UnboundedChannel, ClosingRefusesSendsAndKeepsWhatWasQueued) {
  for (const auto& c : kCloseCases) {
    SCOPED_TRACE(static_cast<int>(c.how));
    auto [sender, receiver] = Channel::create();
    // spare is a second sender, kept so a refused send can be checked after closing. It is reset
    // only when the last sender must go.
    std::optional<Channel::Sender> spare(sender);
    ASSERT_TRUE(sender.send(7));
    std::optional<Channel::Receiver> rx(std::move(receiver));
    switch (c.how) {
      case Closing::kSenderClose: sender.close(); break;
      case Closing::kReceiverClose: rx->close(); break;
      // Both senders must go for the count to reach zero. The moved-from sender holds no state, so
      // its destructor does nothing.
      case Closing::kLastSenderGone: { Channel::Sender gone = std::move(sender); } spare.reset(); break;
      case Closing::kReceiverGone: rx.reset(); break;
    }
    // Skipped in the last-sender case, where no sender is left to try.
    if (spare) {
      EXPECT_TRUE(spare->is_closed());
      Result<void> refused = spare->send(8);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().kind(), ErrorKind::kInternal);
      EXPECT_EQ(refused.error().error().text(), "channel closed");
    }
    // Empty after the receiver is dropped, so that case checks only the refused send.
    if (rx) {
      std::vector<int> received;
      while (std::optional<int> message = rx->try_receive()) received.push_back(*message);
      EXPECT_EQ(received, c.still_received);
      EXPECT_TRUE(rx->is_finished());
    }
  }
}

// The moment a cancellation reaches a pending receive, against a message sent to it.
enum class ReceiveCancelAt { kBeforeSend, kAfterSendBeforeRun, kAfterCompletion };
struct ReceiveCancelCase {
  ReceiveCancelAt when;
  bool aborted;  // the receive ends with operation_aborted and leaves the message queued
};
// Cancelling before the send, or after it but before the handler runs, both abort and leave the
// message queued. This holds because a message is taken only when the wait completes on its
// executor. After completion there is nothing left to cancel.
const ReceiveCancelCase kReceiveCancelCases[] = {
    {ReceiveCancelAt::kBeforeSend, true},
    {ReceiveCancelAt::kAfterSendBeforeRun, true},
    {ReceiveCancelAt::kAfterCompletion, false},
};

TEST(UnboundedChannel, ACancelledReceiveTakesNoMessage) {
  for (const auto& c : kReceiveCancelCases) {
    SCOPED_TRACE(static_cast<int>(c.when));
    asio::io_context io;
    auto [sender, receiver] = Channel::create();
    asio::cancellation_signal signal;
    Outcome outcome;
    receiver.async_receive(asio::bind_cancellation_slot(signal.slot(), asio::bind_executor(io, record(outcome))));
    // The first poll starts the receive, which parks because the queue is empty.
    io.poll();
    if (c.when == ReceiveCancelAt::kBeforeSend) signal.emit(asio::cancellation_type::total);
    // The send wakes the parked receive but only posts its completion. The message is not taken
    // until the next poll runs it.
    ASSERT_TRUE(sender.send(5));
    if (c.when == ReceiveCancelAt::kAfterSendBeforeRun) signal.emit(asio::cancellation_type::total);
    io.poll();
    // Emitting now reaches no pending wait, so the delivered message stands.
    if (c.when == ReceiveCancelAt::kAfterCompletion) signal.emit(asio::cancellation_type::total);
    ASSERT_TRUE(outcome.done);
    if (c.aborted) {
      EXPECT_EQ(outcome.error, asio::error::operation_aborted);
      EXPECT_FALSE(outcome.message);
      EXPECT_EQ(receiver.try_receive(), 5);
    } else {
      EXPECT_FALSE(outcome.error);
      EXPECT_EQ(outcome.message, 5);
      EXPECT_EQ(receiver.try_receive(), std::nullopt);
    }
  }
}

TEST(UnboundedChannel, TheLoserOfARaceBetweenReceivesKeepsItsMessage) {
  // Both channels get a message in the same round: the receive woken first
  // wins `||`, and the other's message stays queued.
  for (const int first : {0, 1}) {
    SCOPED_TRACE(first);
    asio::io_context io;
    auto [sender_a, receiver_a] = Channel::create();
    auto [sender_b, receiver_b] = Channel::create();
    std::optional<std::variant<std::optional<int>, std::optional<int>>> winner;
    asio::co_spawn(io, [&winner, &a = receiver_a, &b = receiver_b]() -> asio::awaitable<void> {
      winner = co_await (a.receive() || b.receive());
    }, asio::detached);
    io.poll();
    ASSERT_FALSE(winner);
    // Both sends happen before run, so both receives are woken in the same round. The channel sent
    // to first completes first and wins.
    ASSERT_TRUE((first == 0 ? sender_a : sender_b).send(10 + first));
    ASSERT_TRUE((first == 0 ? sender_b : sender_a).send(11 - first));
    io.run();
    ASSERT_TRUE(winner);
    EXPECT_EQ(winner->index(), static_cast<std::size_t>(first));
    EXPECT_EQ(first == 0 ? std::get<0>(*winner) : std::get<1>(*winner), 10 + first);
    // The losing receive was cancelled before taking anything, so its message is still queued.
    EXPECT_EQ((first == 0 ? receiver_b : receiver_a).try_receive(), 11 - first);
  }
}

TEST(UnboundedChannel, WaitTakesNothing) {
  asio::io_context io;
  auto [sender, receiver] = Channel::create();
  int waits = 0;
  asio::co_spawn(io, [&waits, &rx = receiver]() -> asio::awaitable<void> {
    co_await rx.wait();
    ++waits;
    co_await rx.wait();  // still queued: at once
    ++waits;
  }, asio::detached);
  io.poll();
  // No message yet, so the first wait is parked.
  EXPECT_EQ(waits, 0);
  ASSERT_TRUE(sender.send(9));
  io.run();
  EXPECT_EQ(waits, 2);
  // Neither wait took the message, so it is still queued after both completions.
  EXPECT_EQ(receiver.try_receive(), 9);
}

// A message whose destruction is counted.
struct Tracked {
  explicit Tracked(std::atomic<int>& alive) : alive(&alive) { ++alive; }
  // Moving leaves the source without a counter, so only the final holder decrements and a
  // moved-from Tracked counts nothing.
  Tracked(Tracked&& other) noexcept : alive(std::exchange(other.alive, nullptr)) {}
  ~Tracked() {
    if (alive) --*alive;
  }
  std::atomic<int>* alive;
};

TEST(UnboundedChannel, AContextGoingAwayDropsAParkedReceive) {
  std::atomic<int> alive = 0;
  auto [sender, receiver] = UnboundedChannel<Tracked>::create();
  {
    asio::io_context io;
    // held lives in the coroutine frame, so alive stays 1 while the receive is parked.
    asio::co_spawn(io, [rx = std::move(receiver), held = Tracked(alive)]() mutable -> asio::awaitable<void> {
      co_await rx.receive();
    }, asio::detached);
    io.poll();
    EXPECT_EQ(alive, 1);
  }
  EXPECT_EQ(alive, 0);  // the coroutine and its receiver are gone
  // The channel closed when its receiver was destroyed. The refused message is destroyed on
  // return, so the count is back to zero.
  EXPECT_FALSE(sender.send(Tracked(alive)));
  EXPECT_EQ(alive, 0);
}

TEST(UnboundedChannelThreads, ManySendersOneReceiver) {
  constexpr int kThreads = 4, kEach = 20000;
  asio::io_context io;
  auto [sender, receiver] = Channel::create();
  std::vector<int> last(kThreads, -1);
  int count = 0;
  bool ordered = true;
  asio::co_spawn(io, [&, rx = std::move(receiver)]() mutable -> asio::awaitable<void> {
    while (std::optional<int> message = co_await rx.receive()) {
      // Thread t sends t*kEach+i, so division recovers the thread and the remainder its index.
      // Each thread's indexes must arrive one after another.
      const int thread = *message / kEach, index = *message % kEach;
      ordered = ordered && index == last[thread] + 1;
      last[thread] = index;
      ++count;
    }
  }, asio::detached);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread holds its own copy of the sender. Once the original is dropped below, the
    // channel closes only after the last thread's copy is destroyed.
    threads.emplace_back([t, tx = sender] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send(t * kEach + i));
    });
  }
  { Channel::Sender gone = std::move(sender); }
  io.run();
  // run returns only after the channel is closed and drained, which needs every thread's copy
  // gone, so the joins follow the last sends.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(count, kThreads * kEach);
  EXPECT_TRUE(ordered);
}

TEST(UnboundedChannelThreads, CancelledReceivesRacingSendsLoseNothing) {
  // Receives raced against an immediate timer on a strand of a two-thread
  // context while a third thread sends: every message arrives once, in order.
  constexpr int kMessages = 20000;
  asio::io_context io;
  auto [sender, receiver] = Channel::create();
  std::vector<int> received;
  // The producer owns the only sender, so the channel closes when this thread's callable is
  // destroyed after its loop.
  std::thread producer([tx = std::move(sender)] {
    for (int i = 0; i < kMessages; ++i) {
      ASSERT_TRUE(tx.send(i));
      if (i % 64 == 0) std::this_thread::yield();
    }
  });
  // Running on a strand keeps both operations of || on one serial path, so a receive that loses to
  // the timer has taken no message.
  asio::co_spawn(asio::make_strand(io), [&, rx = std::move(receiver)]() mutable -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
      // A zero-duration timer is ready at once, so many rounds cancel a pending receive while the
      // producer is still sending.
      asio::steady_timer timer(executor, 0ms);
      auto first = co_await (rx.receive() || timer.async_wait(asio::use_awaitable));
      if (first.index() == 0) {
        // nullopt from the receive means the channel is closed and drained, which ends the loop.
        if (!std::get<0>(first)) break;
        received.push_back(*std::get<0>(first));
      }
    }
  }, asio::detached);
  // Two threads run the context, so only the strand keeps the coroutine's handlers in sequence.
  std::thread second([&io] { io.run(); });
  io.run();
  second.join();
  producer.join();
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kMessages));
  // Exact size and order show that no cancelled receive lost a message or delivered one twice.
  for (int i = 0; i < kMessages; ++i) ASSERT_EQ(received[i], i);
}

}  // namespace
}  // namespace qs
