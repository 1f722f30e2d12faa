// An export's round trip through the engine (queue, engine thread, runtime,
// dispatcher, reply) against a query that answers at once, beside the anchor:
// a bare promise/future ping-pong between two threads. A round trip near the
// 40 ms reply slice would mean the wait polls instead of waking.
#include <benchmark/benchmark.h>

#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "common/mutex.h"
#include "engine/engine.h"
#include "engine/testkit/scripted_work.h"

namespace {

// What the anchor's partner thread is handed: each round's promise, then the end.
struct PartnerInbox {
  quorvane::Mutex mutex;
  quorvane::CondVar ready;
  std::promise<int>* pending QUORVANE_GUARDED_BY(mutex) = nullptr;
  bool done QUORVANE_GUARDED_BY(mutex) = false;

  void hand(std::promise<int>* reply) QUORVANE_EXCLUDES(mutex) {
    {
      quorvane::MutexLock lock(mutex);
      pending = reply;
    }
    ready.notify_one();
  }

  void close() QUORVANE_EXCLUDES(mutex) {
    {
      quorvane::MutexLock lock(mutex);
      done = true;
    }
    ready.notify_one();
  }

  // Answers each promise handed over until closed.
  void answer_until_closed() QUORVANE_EXCLUDES(mutex) {
    quorvane::MutexLock lock(mutex);
    for (;;) {
      ready.wait(mutex, [this]() QUORVANE_REQUIRES(mutex) { return pending != nullptr || done; });
      if (done) return;
      std::exchange(pending, nullptr)->set_value(1);
    }
  }
};

// The anchor: a long-lived partner thread answers through a fresh promise per
// round, as the engine thread does.
void BM_PromisePingPong(benchmark::State& state) {
  PartnerInbox inbox;
  std::thread partner([&inbox] { inbox.answer_until_closed(); });
  for (auto _ : state) {
    std::promise<int> reply;
    std::future<int> answer = reply.get_future();
    inbox.hand(&reply);
    benchmark::DoNotOptimize(answer.get());
  }
  inbox.close();
  partner.join();
}

void BM_PlaylistsRoundTrip(benchmark::State& state) {
  qs::testkit::ScriptedWork work;
  qs::Engine engine(qs::Services{}, qs::EngineTimings{},
                    qs::EngineOptions{qs::testkit::scripted_work_factory(work)});
  for (auto _ : state) {
    auto rows = engine.round_trip<std::vector<qs::NamedRecord>>(
        [](qs::ReplySlot<std::vector<qs::NamedRecord>> reply) {
          return qs::PlaylistsCommand{1, std::move(reply)};
        });
    benchmark::DoNotOptimize(rows);
  }
}

}  // namespace

BENCHMARK(BM_PromisePingPong)->UseRealTime();
BENCHMARK(BM_PlaylistsRoundTrip)->UseRealTime();

BENCHMARK_MAIN();
