// An export's round trip through the engine (queue, engine thread, runtime,
// dispatcher, reply) against a query that answers at once, beside the anchor:
// a bare promise/future ping-pong between two threads. A round trip near the
// 40 ms reply slice would mean the wait polls instead of waking.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/testkit/scripted_work.h"

namespace {

// The anchor: a long-lived partner thread answers through a fresh promise per
// round, as the engine thread does.
void BM_PromisePingPong(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable ready;
  std::promise<int>* pending = nullptr;
  bool done = false;
  std::thread partner([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      ready.wait(lock, [&] { return pending != nullptr || done; });
      if (done) return;
      std::exchange(pending, nullptr)->set_value(1);
    }
  });
  for (auto _ : state) {
    std::promise<int> reply;
    std::future<int> answer = reply.get_future();
    {
      std::lock_guard lock(mutex);
      pending = &reply;
    }
    ready.notify_one();
    benchmark::DoNotOptimize(answer.get());
  }
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  ready.notify_one();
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
