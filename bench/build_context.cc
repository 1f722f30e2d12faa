// Every benchmark program names the compiler and the flags it was built with
// in the header of its report (the optimisation level on a line of its own),
// so that a figure is never read from the wrong build.
#include <benchmark/benchmark.h>

namespace {

// Runs before main(): the report's header is written once the benchmarks start.
const bool kBuildRecorded = [] {
  benchmark::AddCustomContext("optimization", QUORVANE_BUILD_OPTIMIZATION);
  benchmark::AddCustomContext("build_flags", QUORVANE_BUILD_FLAGS);
  benchmark::AddCustomContext("compiler", QUORVANE_BUILD_COMPILER);
  return true;
}();

}  // namespace
