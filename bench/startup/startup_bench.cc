// Start-up of quorvane-x64 beside plain ruby, and requiring standard-library
// features through the embedded code loader beside plain ruby reading them from
// disk. Every iteration is a fresh process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

using quorvane::testing::ChildOptions;
using quorvane::testing::ChildResult;

// The launcher built as the product is; its root script loads `script` from disk,
// or returns at once without one.
ChildOptions Launcher(const std::string& script) {
  ChildOptions options;
  options.argv = {QUORVANE_BOOTSTRAP_TEST_LAUNCHER};
  options.env["SKELV_ROOT"] = QUORVANE_STAGE_DIR;
  options.env["QUORVANE_TEST_SCRIPT"] = script;
  return options;
}

ChildOptions Ruby(std::vector<std::string> arguments) {
  ChildOptions options;
  options.argv = {QUORVANE_RUBY_EXECUTABLE, "--disable-gems"};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  return options;
}

bool Run(benchmark::State& state, const ChildOptions& options, ChildResult& result) {
  result = quorvane::testing::run_child(options, {}, quorvane::testing::Milliseconds(60000));
  if (result.status.exited && result.status.code == 0) return true;
  state.SkipWithError(("child failed: " + result.err).c_str());
  return false;
}

void StartUp(benchmark::State& state, const ChildOptions& options) {
  ChildResult result;
  for (auto _ : state) {
    if (!Run(state, options, result)) break;
  }
}

// The child reports the seconds its requires took; that is the iteration's time.
void Requires(benchmark::State& state, const ChildOptions& options) {
  ChildResult result;
  for (auto _ : state) {
    if (!Run(state, options, result)) break;
    state.SetIterationTime(std::stod(result.out));
  }
}

void BM_LauncherStartUp(benchmark::State& state) { StartUp(state, Launcher("")); }
void BM_RubyStartUp(benchmark::State& state) { StartUp(state, Ruby({"-e", ""})); }
// For reference: the shipped application's self-report.
void BM_ProductSelfReport(benchmark::State& state) {
  ChildOptions options;
  options.argv = {QUORVANE_PRODUCT_LAUNCHER};
  options.env["SKELV_ROOT"] = QUORVANE_STAGE_DIR;
  StartUp(state, options);
}

void BM_RequireThroughLoader(benchmark::State& state) {
  Requires(state, Launcher(QUORVANE_REQUIRE_FEATURES_SCRIPT));
}
void BM_RequireFromDisk(benchmark::State& state) { Requires(state, Ruby({QUORVANE_REQUIRE_FEATURES_SCRIPT})); }

// With --benchmark_repetitions the minimum is reported too: on a shared machine it
// is the figure least disturbed by other work.
double Minimum(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

BENCHMARK(BM_LauncherStartUp)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Minimum);
BENCHMARK(BM_RubyStartUp)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Minimum);
BENCHMARK(BM_ProductSelfReport)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Minimum);
BENCHMARK(BM_RequireThroughLoader)->Unit(benchmark::kMillisecond)->UseManualTime()->ComputeStatistics("min", Minimum);
BENCHMARK(BM_RequireFromDisk)->Unit(benchmark::kMillisecond)->UseManualTime()->ComputeStatistics("min", Minimum);

}  // namespace

BENCHMARK_MAIN();
