// Whole runs of the Windows build of the test launcher under wine, against the
// Windows build of the fake runtime: root discovery, switches, environment, the
// runtime's loading and calls, trace records, reports and exit codes. The error
// message box has no display to appear on, so reports are read from the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "temporary_folder.h"
#include "tests/trace_reading.h"

namespace quorvane::launcher::testing {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::TemporaryFolder;

using Env = std::map<std::string, std::optional<std::string>>;

// The library file name the launcher looks for in each candidate folder; every fake runtime
// variant is copied in under this name, and the no-runtime test builds its expected candidate
// paths from it.
constexpr char kRuntimeLibrary[] = "x64-ucrt-ruby400.dll";

// How the Windows side names a file of this machine: wine's drive Z: is "/".
std::string WindowsPath(const fs::path& path) {
  // For example, "/tmp/r/bin" becomes "Z:/tmp/r/bin" and then "Z:\tmp\r\bin"; every forward slash
  // is turned, so the result matches the launcher's spelling of paths in its log and in the values
  // the fake runtime records.
  std::string text = "Z:" + path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// Each variant is its own build of the fake runtime in the configured folder, so "full" names
// quorvane_fake_ruby_full.dll there; tests copy it in under kRuntimeLibrary rather than loading it
// in place.
fs::path FakeRuntime(const std::string& variant) {
  return fs::path(QUORVANE_WINDOWS_FAKE_RUBY_DIR) / ("quorvane_fake_ruby_" + variant + ".dll");
}

// A record of the launcher log: a time line, then the text on lines of its own.
bool LogHasRecord(const fs::path& log, const std::string& text) {
  // Requiring a line feed on both sides means the text must fill whole lines, so "boom" does not
  // match a record reading "boom (RuntimeError)", while a multi-line text such as the candidate
  // list matches as one block; a missing log reads as empty and never matches.
  return ReadFile(log).find("\n" + text + "\n") != std::string::npos;
}

// The records of every run whose start-up succeeds, in order, up to the evaluation of the program;
// tests compare whole traces, so a missing, extra or reordered step fails.
const std::vector<std::string> kStartTrace = {
    "before PlatformLoadRuby", "after PlatformLoadRuby",    "before ruby_sysinit",     "after ruby_sysinit",
    "before ruby_init",        "after ruby_init",           "before ruby_options",     "after ruby_options",
    "before VerifyYJITEnabled", "after VerifyYJITEnabled",  "before RegisterEmbeddedAssets",
    "after RegisterEmbeddedAssets", "before rb_eval_string_protect"};

// The tail arrives by value and is appended to a copy of kStartTrace, giving the complete expected
// trace of a run that got as far as evaluating its program.
std::vector<std::string> WithStart(std::vector<std::string> tail) {
  std::vector<std::string> all = kStartTrace;
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

// Each test gets a fresh root, which holds the runtime folder, trace and log, and a separate
// scratch folder for the call log, so the call log never counts as a file under the root.
class WineLauncher : public ::testing::Test {
 protected:
  // Made up front so that UseRuntime and tests that write into the runtime folder can rely on it;
  // the no-runtime test finds it empty.
  WineLauncher() { fs::create_directories(RuntimeDir()); }

  // The first folder the launcher tries for the runtime; root/ruby/bin is the second.
  fs::path RuntimeDir() const { return root.path() / "bin" / "windows-x64"; }
  fs::path CallsPath() const { return scratch.path() / "calls.txt"; }
  fs::path Trace() const { return root.path() / "trace.txt"; }
  fs::path Log() const { return root.path() / "launcher.log"; }
  // One entry per line of the call log that the fake runtime writes; a missing file gives an empty
  // vector.
  std::vector<std::string> Calls() const { return SplitLines(ReadFile(CallsPath())); }

  void UseRuntime(const std::string& variant, const fs::path& folder) const {
    fs::create_directories(folder);
    // Overwriting lets a test swap variants in the same folder between its cases.
    fs::copy_file(FakeRuntime(variant), folder / kRuntimeLibrary, fs::copy_options::overwrite_existing);
  }
  void UseRuntime(const std::string& variant) const { UseRuntime(variant, RuntimeDir()); }

  // Runs `launcher` (the Windows test launcher unless given) under wine with
  // SKELV_ROOT naming the root, unless `env` says otherwise.
  quorvane::testing::ChildResult Run(const std::vector<std::string>& arguments, Env env = {},
                                     const fs::path& launcher = QUORVANE_WINDOWS_TEST_LAUNCHER,
                                     const fs::path& working_dir = {}) const {
    // sh receives wine as $0 and the launcher with its arguments as "$@", then execs wine with
    // both output streams sent to /dev/null.
    quorvane::testing::ChildOptions options;
    // Wine's own helper processes outlive the program and would hold its output
    // pipes open; the launcher writes nothing there anyway.
    options.argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/null 2>&1", QUORVANE_WINE64, launcher.string()};
    // The test's arguments follow the launcher path, so "$@" passes them unchanged to the launcher
    // as its own arguments.
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    // Defaults give the root and the call log path in Windows form, and "puts 1" as the program;
    // the two display variables are mapped to nullopt, which is also how a test takes SKELV_ROOT
    // away.
    options.env = {{"SKELV_ROOT", WindowsPath(root.path())},
                   {"FAKE_RUBY_CALL_LOG", WindowsPath(CallsPath())},
                   {"QUORVANE_TEST_PROGRAM", "puts 1"},
                   {"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt}};
    // An entry from env replaces the default of the same name, or adds a new variable.
    for (auto& [name, value] : env) options.env[name] = value;
    options.working_dir = working_dir.string();
    // Each run is given at most 60000 ms.
    return quorvane::testing::run_child(options, {}, quorvane::testing::Milliseconds(60000));
  }

  TemporaryFolder root;
  TemporaryFolder scratch;
};

TEST_F(WineLauncher, NormalEndCallsTheRuntimeInOrder) {
  UseRuntime("full");
  auto run = Run({"--launcher-trace=trace.txt"});
  EXPECT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 0);
  // Each argument is logged in brackets; the last one, after -e, is empty, so the program text
  // reaches the runtime only through rb_eval_string_protect.
  const std::vector<std::string> calls = {
      "ruby_sysinit argc=4 [quorvane],[--disable-gems],[-e],[]",
      "ruby_init_stack",
      "ruby_init",
      "ruby_options argc=4 [quorvane],[--disable-gems],[-e],[]",
      "ruby_script quorvane",
      "rb_eval_string_protect state=0 puts 1",
      "ruby_cleanup 0 -> 0",
  };
  EXPECT_EQ(Calls(), calls);
  // The relative value trace.txt is written under the root, since Trace() reads root/trace.txt.
  EXPECT_EQ(TraceTexts(Trace()), WithStart({"after rb_eval_string_protect state=0", "after ruby_cleanup cleanup=0"}));
}

TEST_F(WineLauncher, EnvironmentIsSetForTheRuntime) {
  UseRuntime("full");
  // The second candidate folder exists but holds no runtime, so SKELV_RUBY_ROOT must name the
  // runtime folder where the library was found.
  fs::create_directories(root.path() / "ruby" / "bin");
  const std::string runtime = WindowsPath(RuntimeDir());
  // The fake runtime writes each listed variable to the call log as "env NAME=value".
  auto run = Run({}, {{"FAKE_RUBY_ENV_NAMES",
                       "SKELV_ROOT,SKELV_LAUNCHER_EXECUTABLE_PATH,SKELV_LAUNCHER_PLATFORM,SKELV_LAUNCHER_ARCH,"
                       "SKELV_RUBY_ROOT,GEM_HOME,GEM_PATH"}});
  EXPECT_EQ(run.status.code, 0);
  const std::vector<std::string> calls = Calls();
  // Checking the size first keeps the slice at calls.begin() + 10 inside the vector.
  ASSERT_GE(calls.size(), 10u);
  const std::vector<std::string> expected = {
      "env SKELV_ROOT=" + WindowsPath(root.path()),
      "env SKELV_LAUNCHER_EXECUTABLE_PATH=" + WindowsPath(QUORVANE_WINDOWS_TEST_LAUNCHER),
      "env SKELV_LAUNCHER_PLATFORM=windows",
      "env SKELV_LAUNCHER_ARCH=x64",
      "env SKELV_RUBY_ROOT=" + runtime,
      "env GEM_HOME=" + runtime + "\\lib\\ruby\\gems\\4.0.0",
      "env GEM_PATH=" + runtime + "\\lib\\ruby\\gems\\4.0.0",
  };
  // Positions 3 through 9 must hold the seven env records, in the listed order.
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 3, calls.begin() + 10), expected);
}

// The four strings are handed to the fake runtime as FAKE_RUBY_* variables; exit_code and the
// reported text are what the launcher must produce.
struct OutcomeCase {
  const char* name;
  std::string eval_states, strings, errinfo, cleanup;
  int exit_code;
  std::string reported;                 // in the launcher log; "" for none
  std::vector<std::string> trace_tail;  // after "before rb_eval_string_protect"
};

// Traced cases: with state 6 and clean-up 0 the exit code is 6, the evaluation state, but when
// SystemExit is seen the clean-up result (0 or 3) becomes the code and nothing is reported;
// errinfo 8 with no exception object is reported as 0x8.
const OutcomeCase kOutcomeCases[] = {
    {"script error", "6,0", "boom (RuntimeError)|0", "1234", "1", 1, "boom (RuntimeError)",
     {"after rb_eval_string_protect state=6", "after ruby_cleanup cleanup=1"}},
    {"exit", "6,0", "ignored|1", "1234", "0", 0, "",
     {"after rb_eval_string_protect state=6", "Ruby evaluation ended with SystemExit", "after ruby_cleanup cleanup=0"}},
    {"exit 3", "6,0", "ignored|1", "1234", "3", 3, "",
     {"after rb_eval_string_protect state=6", "Ruby evaluation ended with SystemExit", "after ruby_cleanup cleanup=3"}},
    {"error, clean-up gives 0", "6,0", "desc|0", "1234", "0", 6, "desc",
     {"after rb_eval_string_protect state=6", "after ruby_cleanup cleanup=0"}},
    {"no exception object", "6,0", "0", "8", "1", 1, "Ruby evaluation failed; rb_errinfo=0x8",
     {"after rb_eval_string_protect state=6", "after ruby_cleanup cleanup=1"}},
};

TEST_F(WineLauncher, OutcomesGiveTheirExitCodeAndReport) {
  UseRuntime("full");
  // All cases share one fixture, so the trace, log and call log are removed first so that each
  // case reads only its own output.
  for (const OutcomeCase& c : kOutcomeCases) {
    SCOPED_TRACE(c.name);
    fs::remove(Trace());
    fs::remove(Log());
    fs::remove(CallsPath());
    auto run = Run({"--launcher-trace=trace.txt", "--launcher-log=launcher.log"},
                   {{"FAKE_RUBY_EVAL_STATES", c.eval_states},
                    {"FAKE_RUBY_STRINGS", c.strings},
                    {"FAKE_RUBY_ERRINFO", c.errinfo},
                    {"FAKE_RUBY_CLEANUP", c.cleanup}});
    EXPECT_EQ(run.status.code, c.exit_code);
    EXPECT_EQ(TraceTexts(Trace()), WithStart(c.trace_tail));
    // Every case's clean-up is called with 6, the first evaluation state, and returns the
    // configured value, as the normal run shows with "ruby_cleanup 0 -> 0".
    EXPECT_EQ(Calls().back(), "ruby_cleanup 6 -> " + c.cleanup);
    if (c.reported.empty()) {
      // With nothing to report, no log file is created, even though --launcher-log named one.
      EXPECT_FALSE(fs::exists(Log()));
    } else {
      EXPECT_TRUE(LogHasRecord(Log(), c.reported)) << ReadFile(Log());
    }
  }
}

struct VariantCase {
  const char* variant;
  std::string eval_states, strings, errinfo;
  int exit_code;
  std::string reported;  // in the launcher log
  std::string call;      // a call that the run must (or, with a leading "!", must not) make
};

// Cases: a missing ruby_script is reported and ruby_init is never reached; without ruby_options
// the run must call ruby_init_loadpath; without rb_errinfo, rb_protect must not be called; without
// rb_string_value_cstr the failure is reported with the raw errinfo and full_message is not
// called.
const VariantCase kVariantCases[] = {
    {"without_ruby_script", "0", "", "", 1, "Ruby export not found: ruby_script", "!ruby_init"},
    {"without_ruby_options", "0", "", "", 1, "", "ruby_init_loadpath"},
    {"without_rb_errinfo", "6,0", "0", "", 1, "Ruby evaluation failed without rb_errinfo", "!rb_protect"},
    {"without_rb_string_value_cstr", "6", "", "1234", 1, "Ruby evaluation failed; rb_errinfo=0x1234",
     "!rb_funcallv 0x1234.full_message argc=0"},
};

TEST_F(WineLauncher, MissingEntryPointsAreGuarded) {
  // A runtime in the fallback folder must not be tried once one has loaded.
  UseRuntime("full", root.path() / "ruby" / "bin");
  for (const VariantCase& c : kVariantCases) {
    SCOPED_TRACE(c.variant);
    fs::remove(Log());
    fs::remove(CallsPath());
    // Each case overwrites the library in the first folder, while the full runtime in the second
    // folder stays in place throughout.
    UseRuntime(c.variant);
    auto run = Run({"--launcher-log=launcher.log"}, {{"FAKE_RUBY_EVAL_STATES", c.eval_states},
                                                     {"FAKE_RUBY_STRINGS", c.strings},
                                                     {"FAKE_RUBY_ERRINFO", c.errinfo},
                                                     {"FAKE_RUBY_CLEANUP", "1"}});
    EXPECT_EQ(run.status.code, c.exit_code);
    if (!c.reported.empty()) {
      EXPECT_TRUE(LogHasRecord(Log(), c.reported)) << ReadFile(Log());
    }
    const std::vector<std::string> calls = Calls();
    // Every case's call is non-empty, so reading its first character is in range.
    const bool absent = c.call[0] == '!';
    const std::string call = absent ? c.call.substr(1) : c.call;
    // The left side is true when the call is missing from the log, which must hold exactly when a
    // leading "!" was given.
    EXPECT_EQ(std::find(calls.begin(), calls.end(), call) == calls.end(), absent) << call;
  }
}

TEST_F(WineLauncher, WithoutARuntimeEveryCandidateIsListed) {
  const std::string first = WindowsPath(RuntimeDir() / kRuntimeLibrary);
  const std::string second = WindowsPath(root.path() / "ruby" / "bin" / kRuntimeLibrary);
  auto run = Run({"--launcher-log=launcher.log"});
  EXPECT_EQ(run.status.code, 1);
  // Candidates are listed in the order they are tried, each indented on its own line with the
  // reason it failed.
  EXPECT_TRUE(LogHasRecord(Log(), "Cannot load Ruby DLL:\n  " + first + ": file not found\n  " + second +
                                      ": file not found\n"))
      << ReadFile(Log());

  // A file that is no library: the loader's message and code, then the next candidate.
  std::ofstream(RuntimeDir() / kRuntimeLibrary) << "not a library";
  // Removed so that the next read holds only the second run's records.
  fs::remove(Log());
  run = Run({"--launcher-log=launcher.log"});
  EXPECT_EQ(run.status.code, 1);
  const std::vector<std::string> lines = SplitLines(ReadFile(Log()));
  ASSERT_EQ(lines.size(), 5u) << ReadFile(Log());  // time, text, two candidates, the text's own line feed
  EXPECT_EQ(lines[1], "Cannot load Ruby DLL:");
  // A prefix test, since rfind from position 0 can only match at the start; the loader's message
  // after the path is not pinned.
  EXPECT_EQ(lines[2].rfind("  " + first + ": ", 0), 0u) << lines[2];
  // The line must end with the loader's code in parentheses.
  EXPECT_EQ(lines[2].substr(lines[2].size() - 6), " (193)") << lines[2];
  EXPECT_EQ(lines[3], "  " + second + ": file not found");

  // The fallback folder is the second place to look.
  UseRuntime("full", root.path() / "ruby" / "bin");
  // The bad file is still in the first folder, so this success shows that a candidate that fails
  // to load passes the search on to the next.
  EXPECT_EQ(Run({}).status.code, 0);
}

struct EncodingCase {
  bool encdb, transdb;
  std::string eval_states;
  std::vector<std::string> required_paths;  // by the encoding program
};

// Traced: with transdb alone no encoding program runs and a single state is used; with encdb the
// first state belongs to the encoding program and the second to the main program.
const EncodingCase kEncodingCases[] = {
    {false, true, "0", {}},
    {true, false, "0,0", {"./bin/windows-x64/enc/encdb.so"}},
    {true, true, "0,0", {"./bin/windows-x64/enc/encdb.so", "./bin/windows-x64/enc/trans/transdb.so"}},
    {true, false, "6,0", {"./bin/windows-x64/enc/encdb.so"}},  // a failure is logged, start-up goes on
};

TEST_F(WineLauncher, EncodingDatabaseIsRequiredWhenPresent) {
  UseRuntime("full");
  for (const EncodingCase& c : kEncodingCases) {
    SCOPED_TRACE(c.eval_states + (c.encdb ? " encdb" : "") + (c.transdb ? " transdb" : ""));
    // Removing the whole folder keeps files from the previous case out of this one.
    fs::remove_all(RuntimeDir() / "enc");
    fs::remove(Trace());
    fs::remove(Log());
    fs::remove(CallsPath());
    // The trans folder always exists; only the two files vary between cases.
    fs::create_directories(RuntimeDir() / "enc" / "trans");
    if (c.encdb) std::ofstream(RuntimeDir() / "enc" / "encdb.so");
    if (c.transdb) std::ofstream(RuntimeDir() / "enc" / "trans" / "transdb.so");
    auto run = Run({"--launcher-trace=trace.txt", "--launcher-log=launcher.log"},
                   {{"FAKE_RUBY_EVAL_STATES", c.eval_states}, {"FAKE_RUBY_ERRINFO", "77"}});
    EXPECT_EQ(run.status.code, 0);
    const std::vector<std::string> texts = TraceTexts(Trace());
    // The first character of eval_states is the encoding program's state, which its trace record
    // must carry.
    const std::string state = c.eval_states.substr(0, 1);
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "before RequireEncodingDatabase") != texts.end(), c.encdb);
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "after RequireEncodingDatabase state=" + state) != texts.end(),
              c.encdb);
    if (!c.encdb) continue;
    // The call log writes line feeds as the two characters \n; the program is a begin block with
    // one require per present file, relative to the root, and a rescue that raises again.
    std::string expected = "rb_eval_string_protect state=" + state + " begin\\n";
    for (const std::string& path : c.required_paths) expected += "  require \"" + path + "\"\\n";
    expected += "rescue Exception\\n  raise\\nend\\n";
    const std::vector<std::string> calls = Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), expected), calls.end()) << expected;
    // A log appears only when the encoding program failed, yet the run still exits with 0.
    EXPECT_EQ(fs::exists(Log()), state != "0");
  }
}

struct SwitchCase {
  std::vector<std::string> arguments;  // "<root>" stands for the root's Windows path
  int exit_code;
  std::vector<std::string> written;    // files under the root, in order of the check
};

// Cases: an unknown name such as --launcher-logfile is ignored; the slash and colon form works and
// a value may follow as the next argument; an empty log value fails; the upper-case and
// single-dash case must fail and leave no file.
const SwitchCase kSwitchCases[] = {
    {{"--launcher-logfile=x"}, 0, {}},
    {{"/launcher-trace:trace.txt", "--launcher-bootstrap", "dump\\boot.rb"}, 0, {"trace.txt", "dump/boot.rb"}},
    {{"--LAUNCHER-LOG=<root>\\Logs\\Run.txt", "-launcher-bootstrap"}, 1, {}},
    {{"--launcher-log", "--launcher-trace"}, 0, {}},  // a log path; no trace
    {{"--launcher-log="}, 1, {}},
};

TEST_F(WineLauncher, SwitchesNameTheirFilesUnderTheRoot) {
  UseRuntime("full");
  for (const SwitchCase& c : kSwitchCases) {
    std::vector<std::string> arguments;
    for (std::string argument : c.arguments) {
      // 6 is the length of "<root>".
      if (auto at = argument.find("<root>"); at != std::string::npos) {
        argument.replace(at, 6, WindowsPath(root.path()));
      }
      arguments.push_back(argument);
    }
    SCOPED_TRACE(arguments.front());
    // Entries under the root before the run; after the expected files are removed they must be
    // equal again, so any other file written under the root fails the case.
    const auto before =
        std::distance(fs::recursive_directory_iterator(root.path()), fs::recursive_directory_iterator());
    // Relative values lie under the root, whatever the current directory.
    auto run = Run(arguments, {}, QUORVANE_WINDOWS_TEST_LAUNCHER, scratch.path());
    EXPECT_EQ(run.status.code, c.exit_code);
    for (const std::string& file : c.written) {
      EXPECT_TRUE(fs::exists(root.path() / file)) << file;
      fs::remove(root.path() / file);
    }
    // The dump folder made for boot.rb is removed too, since it would be counted.
    fs::remove_all(root.path() / "dump");
    const auto after =
        std::distance(fs::recursive_directory_iterator(root.path()), fs::recursive_directory_iterator());
    EXPECT_EQ(before, after);
  }
}

struct RootCase {
  std::string folder;  // the executable's folder, under the install folder
  std::string root;    // the root found, under the install folder
};

// Traced: an executable in bin/windows-x64, matched regardless of case as BIN/X64 shows, takes the
// install folder as the root; any other folder, such as tools/x64 or bin, is its own root.
const RootCase kRootCases[] = {
    {"bin/windows-x64", ""},
    {"BIN/X64", ""},
    {"tools/x64", "tools/x64"},
    {"bin", "bin"},
};

TEST_F(WineLauncher, RootFollowsTheExecutablesFolder) {
  for (const RootCase& c : kRootCases) {
    SCOPED_TRACE(c.folder);
    // A fresh install folder for each case, removed when the iteration ends.
    TemporaryFolder install;
    fs::create_directories(install.path() / c.folder);
    const fs::path launcher = install.path() / c.folder / "quorvane-x64-test.exe";
    fs::copy_file(QUORVANE_WINDOWS_TEST_LAUNCHER, launcher);
    // With SKELV_ROOT taken away, the root has to come from where the executable lies.
    auto run = Run({"--launcher-log=launcher.log"}, {{"SKELV_ROOT", std::nullopt}}, launcher);
    EXPECT_EQ(run.status.code, 1);  // no runtime anywhere
    // Finding the log under this folder shows which root the launcher chose.
    const fs::path log = install.path() / c.root / "launcher.log";
    EXPECT_TRUE(LogHasRecord(log, "Cannot load Ruby DLL:")) << log;
  }
}

}  // namespace
}  // namespace quorvane::launcher::testing
