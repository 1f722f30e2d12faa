/*
 * Tests OneShot across its endings. A receive yields the value, or the Internal "channel closed"
 * error, whether the send or the drop comes before or after the receive starts. A send to a
 * dropped receiver fails, and a cancelled receive leaves the value for try_receive. try_receive
 * tells a pending channel from an ended one. A value or a drop from another thread reaches an
 * awaiting coroutine.
 */
#include "base/one_shot.h"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <string>
#include <thread>

#include "base/asio_coroutine_warnings.h"

namespace qs {
namespace {

using Shot = OneShot<std::string>;

enum class Ending { kSent, kSenderDropped };
struct ReceiveCase {
  Ending ending;
  bool before_receive;  // the value or the drop comes before the receive starts
  std::string value;    // "" when an error is expected
};
const ReceiveCase kReceiveCases[] = {
    {Ending::kSent, true, "track"},
    {Ending::kSent, false, "track"},
    {Ending::kSenderDropped, true, ""},
    {Ending::kSenderDropped, false, ""},
};

TEST(OneShot, ReceivesTheValueOrChannelClosed) {
  for (const auto& c : kReceiveCases) {
    // Labels the case 0 to 3: ending times 2 plus before_receive, so kSenderDropped with a later
    // drop is 2.
    SCOPED_TRACE(static_cast<int>(c.ending) * 2 + c.before_receive);
    asio::io_context io;
    auto [sender, receiver] = Shot::create();
    // Kept in an optional so end() can destroy the sender by reset; after a send its state has
    // moved out, so the reset drops nothing further.
    std::optional<Shot::Sender> tx(std::move(sender));
    auto end = [&] {
      if (c.ending == Ending::kSent) {
        ASSERT_TRUE(std::move(*tx).send("track"));
      }
      tx.reset();
    };
    if (c.before_receive) end();
    std::optional<Result<std::string>> answer;
    asio::co_spawn(io, [&answer, &rx = receiver]() -> asio::awaitable<void> { answer = co_await rx.receive(); },
                   asio::detached);
    // poll runs the coroutine up to its pending wait without blocking, so in the later cases the
    // send or drop arrives while the receive is suspended.
    io.poll();
    if (!c.before_receive) end();
    // Returns once the coroutine has stored its answer and no work is left.
    io.run();
    ASSERT_TRUE(answer);
    if (c.value.empty()) {
      ASSERT_FALSE(*answer);
      EXPECT_EQ(answer->error().kind(), ErrorKind::kInternal);
      EXPECT_EQ(answer->error().error().text(), "channel closed");
    } else {
      ASSERT_TRUE(*answer);
      EXPECT_EQ(**answer, c.value);
    }
  }
}

TEST(OneShot, SendingToAGoneReceiverFails) {
  auto [sender, receiver] = Shot::create();
  { Shot::Receiver gone = std::move(receiver); }
  Result<void> sent = std::move(sender).send("lost");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().error().text(), "channel closed");
}

TEST(OneShot, ACancelledReceiveLeavesTheValue) {
  asio::io_context io;
  auto [sender, receiver] = Shot::create();
  asio::cancellation_signal signal;
  std::error_code error;
  // The handler is bound to io so its completion runs there, and the cancellation slot lets
  // signal.emit end the wait.
  receiver.async_receive(asio::bind_cancellation_slot(
      signal.slot(), asio::bind_executor(io, [&error](std::error_code e, Result<std::string>) { error = e; })));
  io.poll();
  ASSERT_TRUE(std::move(sender).send("kept"));
  // Cancelled after the send but before io runs the completion; the receive still ends aborted,
  // and the value stays for try_receive.
  signal.emit(asio::cancellation_type::terminal);
  io.run();
  EXPECT_EQ(error, asio::error::operation_aborted);
  std::optional<Result<std::string>> later = receiver.try_receive();
  ASSERT_TRUE(later && *later);
  EXPECT_EQ(**later, "kept");
}

TEST(OneShot, TryReceiveTellsPendingFromEnded) {
  auto [sender, receiver] = Shot::create();
  // Before the sender sends or goes, there is no answer yet: nullopt.
  EXPECT_FALSE(receiver.try_receive());
  { Shot::Sender gone = std::move(sender); }
  std::optional<Result<std::string>> ended = receiver.try_receive();
  ASSERT_TRUE(ended);
  // Dropping the sender ends the channel, so the answer is present but is the error.
  EXPECT_FALSE(*ended);
}

TEST(OneShotThreads, ValueFromAnotherThread) {
  // 200 rounds vary the race between the thread and the coroutine's wait; even rounds send the
  // round number, and odd rounds drop the sender unsent when the lambda ends.
  for (int round = 0; round < 200; ++round) {
    asio::io_context io;
    auto [sender, receiver] = Shot::create();
    std::thread thread([tx = std::move(sender), round]() mutable {
      if (round % 2 == 0) {
        ASSERT_TRUE(std::move(tx).send(std::to_string(round)));
      }
    });
    std::optional<Result<std::string>> answer;
    asio::co_spawn(io, [&answer, &rx = receiver]() -> asio::awaitable<void> { answer = co_await rx.receive(); },
                   asio::detached);
    // Returns once the coroutine has its answer, whether the thread's value or drop came before or
    // after the wait began.
    io.run();
    thread.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->has_value(), round % 2 == 0);
  }
}

}  // namespace
}  // namespace qs
