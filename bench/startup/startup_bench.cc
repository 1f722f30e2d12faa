// Start-up of quorvane-x64 beside plain ruby, requiring standard-library features
// through the embedded code loader beside plain ruby reading them from disk, and
// the application's own scripts through the loader beside the same files from
// disk. Every iteration is a fresh process; minor page faults and peak resident
// memory of the child are counters beside the time.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Child {
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;  // over the benchmark's own, RUBYOPT and RUBYLIB removed
};

struct Measured {
  bool ok = false;
  std::string out, err;
  double seconds = 0;
  long minor_faults = 0;
  long max_rss_kb = 0;
};

// Runs the child to its end and reads its resource use from wait4.
Measured Run(const Child& child) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals != nullptr) env[std::string(*entry, static_cast<size_t>(equals - *entry))] = equals + 1;
  }
  env.erase("RUBYOPT");
  env.erase("RUBYLIB");
  for (const auto& [name, value] : child.env) env[name] = value;
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp, argv;
  for (std::string& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = child.argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  Measured measured;
  int out[2], err[2];
  if (::pipe(out) != 0) return measured;
  if (::pipe(err) != 0) return measured;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(out[0]);
    ::close(err[0]);
    measured.err = std::string("cannot start ") + args[0] + ": " + std::strerror(spawned);
    return measured;
  }
  // Both pipes drained together: a child that fills one must not stall.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&measured.out, &measured.err};
  for (int open = 2; open > 0;) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  measured.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  measured.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  measured.minor_faults = usage.ru_minflt;
  measured.max_rss_kb = usage.ru_maxrss;
  return measured;
}

Child Ruby(std::vector<std::string> arguments) {
  Child child{{QUORVANE_RUBY_EXECUTABLE, "--disable-gems"}, {}};
  child.argv.insert(child.argv.end(), arguments.begin(), arguments.end());
  return child;
}

// The product's entry with the application's payload, whose root script is
// load_application.rb: it ends before the application's main.
Child ProductWithoutMain() {
  return {{QUORVANE_STARTUP_BENCH_LAUNCHER}, {{"SKELV_ROOT", QUORVANE_STAGE_DIR}}};
}

// The product's entry with a payload whose root script loads `script` from disk,
// or returns at once without one.
Child TestLauncher(const std::string& script) {
  return {{QUORVANE_BOOTSTRAP_TEST_LAUNCHER}, {{"SKELV_ROOT", QUORVANE_STAGE_DIR}, {"QUORVANE_TEST_SCRIPT", script}}};
}

// Each iteration's time: the child's whole run, or the seconds it reports itself
// (`reported` picks them out of its output). Counters: the child's minor page
// faults and peak resident memory, per iteration.
void Measure(benchmark::State& state, const Child& child, double (*reported)(const Measured&) = nullptr) {
  double faults = 0, resident = 0;
  for (auto _ : state) {
    const Measured measured = Run(child);
    if (!measured.ok) {
      state.SkipWithError(("child failed: " + measured.err).c_str());
      break;
    }
    state.SetIterationTime(reported != nullptr ? reported(measured) : measured.seconds);
    faults += static_cast<double>(measured.minor_faults);
    resident += static_cast<double>(measured.max_rss_kb) / 1024;
  }
  state.counters["minor_faults"] = benchmark::Counter(faults, benchmark::Counter::kAvgIterations);
  state.counters["peak_rss_MiB"] = benchmark::Counter(resident, benchmark::Counter::kAvgIterations);
}

double PrintedSeconds(const Measured& measured) { return std::strtod(measured.out.c_str(), nullptr); }

// Start-up, each beside plain ruby doing nothing.
void BM_RubyStartUp(benchmark::State& state) { Measure(state, Ruby({"-e", ""})); }
void BM_ProductStartUp(benchmark::State& state) { Measure(state, ProductWithoutMain()); }
void BM_TestLauncherStartUp(benchmark::State& state) { Measure(state, TestLauncher("")); }

// Standard-library features through the loader beside plain ruby from disk.
void BM_RequireFromDisk(benchmark::State& state) {
  Measure(state, Ruby({QUORVANE_REQUIRE_FEATURES_SCRIPT}), PrintedSeconds);
}
void BM_RequireThroughLoader(benchmark::State& state) {
  Measure(state, TestLauncher(QUORVANE_REQUIRE_FEATURES_SCRIPT), PrintedSeconds);
}

// The application's own scripts in load order: load_application.rb run by plain
// ruby over the source tree loads them from disk, in the product's place from its
// payload.
void BM_ApplicationScriptsFromDisk(benchmark::State& state) {
  Child child = Ruby({QUORVANE_LOAD_APPLICATION_SCRIPT});
  child.env = {{"SKELV_ROOT", QUORVANE_SOURCE_DIR}};
  Measure(state, child, PrintedSeconds);
}
void BM_ApplicationScriptsThroughLoader(benchmark::State& state) {
  Measure(state, ProductWithoutMain(), PrintedSeconds);
}

// For reference: the shipped application's whole self-report.
void BM_ProductSelfReport(benchmark::State& state) {
  Measure(state, {{QUORVANE_PRODUCT_LAUNCHER}, {{"SKELV_ROOT", QUORVANE_STAGE_DIR}}});
}

// With --benchmark_repetitions the minimum is reported too: on a shared machine it
// is the figure least disturbed by other work.
double Minimum(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

#define QUORVANE_STARTUP_BENCHMARK(name) \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseManualTime()->ComputeStatistics("min", Minimum)
QUORVANE_STARTUP_BENCHMARK(BM_RubyStartUp);
QUORVANE_STARTUP_BENCHMARK(BM_ProductStartUp);
QUORVANE_STARTUP_BENCHMARK(BM_TestLauncherStartUp);
QUORVANE_STARTUP_BENCHMARK(BM_RequireFromDisk);
QUORVANE_STARTUP_BENCHMARK(BM_RequireThroughLoader);
QUORVANE_STARTUP_BENCHMARK(BM_ApplicationScriptsFromDisk);
QUORVANE_STARTUP_BENCHMARK(BM_ApplicationScriptsThroughLoader);
QUORVANE_STARTUP_BENCHMARK(BM_ProductSelfReport);

}  // namespace

BENCHMARK_MAIN();
