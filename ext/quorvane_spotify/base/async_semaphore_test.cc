/*
 * Drives AsyncSemaphore on an io_context polled by hand, so each parking, grant, posting and
 * completion can be observed between calls. start issues async_acquire with a handler bound to the
 * io_context, and optionally to a cancellation slot, and records the completion in an Acquire. The
 * cases cover FIFO grants with no overtaking by try_acquire, cancellation at three points against
 * an arriving permit, close failing parked and later acquires, a context destroyed while holding a
 * granted wait, and a thread pool tracking how many tasks hold permits at once.
 */
#include "base/async_semaphore.h"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/asio_coroutine_warnings.h"

namespace qs {
namespace {

using Permit = AsyncSemaphore::Permit;

// An acquire whose completion the test reads.
struct Acquire {
  bool done = false;
  std::error_code error;
  std::optional<Result<Permit>> permit;
};

void start(AsyncSemaphore& semaphore, asio::io_context& io, Acquire& acquire,
           asio::cancellation_signal* signal = nullptr) {
  // Binding to io means the handler runs only inside io.poll(), never inline in the thread that
  // releases or closes.
  auto handler = asio::bind_executor(io, [&acquire](std::error_code error, Result<Permit> permit) {
    acquire.done = true;
    acquire.error = error;
    acquire.permit.emplace(std::move(permit));
  });
  if (signal != nullptr) {
    semaphore.async_acquire(asio::bind_cancellation_slot(signal->slot(), std::move(handler)));
  } else {
    semaphore.async_acquire(std::move(handler));
  }
}

// Requires completion, no asio error and a Result that holds a permit; a closed-semaphore failure
// arrives as an error Result with an empty error_code.
bool holds_permit(const Acquire& acquire) { return acquire.done && !acquire.error && *acquire.permit; }

TEST(AsyncSemaphore, GrantsInArrivalOrder) {
  asio::io_context io;
  AsyncSemaphore semaphore(1);
  std::optional<Permit> held = semaphore.try_acquire();
  ASSERT_TRUE(held);
  Acquire a, b, c;
  start(semaphore, io, a);
  start(semaphore, io, b);
  start(semaphore, io, c);
  // With the single permit held by try_acquire, all three acquires stay parked.
  io.poll();
  EXPECT_FALSE(a.done || b.done || c.done);
  held.reset();
  // Releasing held only marks a as woken and posts it; the handler runs at this poll.
  io.poll();
  EXPECT_TRUE(holds_permit(a));
  EXPECT_FALSE(b.done || c.done);
  a.permit.reset();
  io.poll();
  EXPECT_TRUE(holds_permit(b));
  EXPECT_FALSE(c.done);
  EXPECT_FALSE(semaphore.try_acquire());  // c waits: no overtaking
  b.permit.reset();
  io.poll();
  EXPECT_TRUE(holds_permit(c));
  c.permit.reset();
  // The count back at 1 shows that no grant was lost along the chain.
  EXPECT_EQ(semaphore.available(), 1u);
}

// When a waiting acquire is cancelled, against the permit reaching it.
enum class AcquireCancelAt { kWhileWaiting, kAfterGrantBeforeRun, kAfterCompletion };
struct AcquireCancelCase {
  AcquireCancelAt when;
  bool first_aborted;  // else the first acquire holds the permit
};
const AcquireCancelCase kAcquireCancelCases[] = {
    {AcquireCancelAt::kWhileWaiting, true},
    {AcquireCancelAt::kAfterGrantBeforeRun, true},
    {AcquireCancelAt::kAfterCompletion, false},
};

TEST(AsyncSemaphore, ACancelledAcquirePassesThePermitOn) {
  for (const auto& c : kAcquireCancelCases) {
    SCOPED_TRACE(static_cast<int>(c.when));
    asio::io_context io;
    AsyncSemaphore semaphore(1);
    std::optional<Permit> held = semaphore.try_acquire();
    asio::cancellation_signal signal;
    Acquire first, second;
    start(semaphore, io, first, &signal);
    start(semaphore, io, second);
    io.poll();
    // A parked wait that is cancelled is unparked, so the later release skips it and goes to
    // second.
    if (c.when == AcquireCancelAt::kWhileWaiting) signal.emit(asio::cancellation_type::total);
    held.reset();
    // The release has already granted first and posted its completion; cancelling now makes settle
    // forfeit the grant to second.
    if (c.when == AcquireCancelAt::kAfterGrantBeforeRun) signal.emit(asio::cancellation_type::total);
    io.poll();
    // Completion cleared the slot, so this emit reaches nothing and first keeps its permit.
    if (c.when == AcquireCancelAt::kAfterCompletion) signal.emit(asio::cancellation_type::total);
    io.poll();
    ASSERT_TRUE(first.done);
    if (c.first_aborted) {
      EXPECT_EQ(first.error, asio::error::operation_aborted);
      EXPECT_TRUE(holds_permit(second));
    } else {
      EXPECT_TRUE(holds_permit(first));
      EXPECT_FALSE(second.done);
    }
    // In the kAfterCompletion case, dropping first's permit grants it to second, which completes
    // at the next poll; the second reset then releases that permit.
    first.permit.reset();
    second.permit.reset();
    io.poll();
    second.permit.reset();
    EXPECT_EQ(semaphore.available(), 1u);
  }
}

TEST(AsyncSemaphore, CloseFailsWaitersAndLaterAcquires) {
  asio::io_context io;
  std::optional<Permit> held;
  Acquire waiting, later;
  {
    AsyncSemaphore semaphore(1);
    held = semaphore.try_acquire();
    start(semaphore, io, waiting);
    io.poll();
    semaphore.close();
    // An acquire started after close is admitted at once and completes with the closed error.
    start(semaphore, io, later);
    io.poll();
    EXPECT_FALSE(semaphore.try_acquire());
  }
  for (const Acquire* acquire : {&waiting, &later}) {
    ASSERT_TRUE(acquire->done);
    // Closing is reported inside the Result, not as an error_code.
    EXPECT_FALSE(acquire->error);
    ASSERT_FALSE(*acquire->permit);
    EXPECT_EQ(acquire->permit->error().kind(), ErrorKind::kResourceExhausted);
    EXPECT_EQ(acquire->permit->error().error().text(), "semaphore closed");
  }
  held.reset();  // outlives its semaphore
}

TEST(AsyncSemaphore, AContextGoingAwayReturnsAGrantedPermit) {
  AsyncSemaphore semaphore(1);
  std::optional<Permit> held = semaphore.try_acquire();
  {
    asio::io_context io;
    // The coroutine parks in acquire; the reset of held grants it the permit and posts a
    // completion that never runs.
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { (void)co_await semaphore.acquire(); }, asio::detached);
    io.poll();
    held.reset();  // granted to the parked acquire, which never runs
  }
  // Destroying io shuts it down, which abandons the woken wait; its forfeit returns the permit.
  EXPECT_EQ(semaphore.available(), 1u);
}

TEST(AsyncSemaphoreThreads, NeverMoreHoldersThanPermits) {
  constexpr int kTasks = 64, kRounds = 50;
  asio::thread_pool pool(4);
  AsyncSemaphore semaphore(2);
  std::atomic<int> inside = 0, most = 0, finished = 0;
  for (int t = 0; t < kTasks; ++t) {
    asio::co_spawn(pool, [&]() -> asio::awaitable<void> {
      for (int round = 0; round < kRounds; ++round) {
        Result<Permit> permit = co_await semaphore.acquire();
        if (!permit) co_return;
        // most only ever rises: the loop retries until it stores now or sees a value at least as
        // large.
        const int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Posting while holding the permit yields the thread, so other tasks contend for the two
        // permits meanwhile.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        --inside;
      }
      ++finished;
    }, asio::detached);
  }
  pool.join();
  EXPECT_EQ(finished, kTasks);
  EXPECT_LE(most, 2);
  // Each round's permit is dropped before the next acquire, so both permits are free after join.
  EXPECT_EQ(semaphore.available(), 2u);
}

}  // namespace
}  // namespace qs
