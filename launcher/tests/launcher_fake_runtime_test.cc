// Whole runs of the test launcher build against the fake runtime library: which
// entry points are required, the order of the runtime calls, the trace records,
// the error reports and the exit code.
#include <gtest/gtest.h>

#include "tests/launcher_run.h"

namespace quorvane::launcher::testing {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::TemporaryFolder;

using Env = std::map<std::string, std::optional<std::string>>;

// Path of one build of the fake runtime: "full" exports every entry point, and a without_<name>
// build leaves that one out.
std::string FakeRuntime(const std::string& variant) {
  return std::string(QUORVANE_FAKE_RUBY_DIR) + "/libquorvane_fake_ruby_" + variant + ".so";
}

// Trace texts of every fake run up to the evaluation, in order. RequireEncodingDatabase is absent
// because the root has no enc folder unless a test makes one.
const std::vector<std::string> kStartTrace = {
    "before PlatformLoadRuby", "after PlatformLoadRuby",    "before ruby_sysinit",     "after ruby_sysinit",
    "before ruby_init",        "after ruby_init",           "before ruby_options",     "after ruby_options",
    "before VerifyYJITEnabled", "after VerifyYJITEnabled",  "before RegisterEmbeddedAssets",
    "after RegisterEmbeddedAssets", "before rb_eval_string_protect"};

// Appends the records that follow the start of the evaluation to the common start.
std::vector<std::string> WithStart(std::vector<std::string> tail) {
  std::vector<std::string> all = kStartTrace;
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

// Each test gets a fresh application root and a separate scratch folder. The fake's call log
// therefore lies outside the root and never counts among the root's files.
class LauncherFakeRuntime : public ::testing::Test {
 protected:
  // Runs the test launcher with a trace, the fake's call log and `env`.
  quorvane::testing::ChildResult Run(const std::vector<std::string>& arguments, Env env = {}) {
    // Set on every run, replacing any value the caller put in `env`; "puts 1" is the program text
    // the expected call lines quote.
    env["FAKE_RUBY_CALL_LOG"] = CallsPath().string();
    env["QUORVANE_TEST_PROGRAM"] = "puts 1";
    return root.Run(QUORVANE_TEST_LAUNCHER, arguments, env);
  }
  fs::path CallsPath() const { return scratch.path() / "calls.txt"; }
  std::vector<std::string> Calls() const { return SplitLines(ReadFile(CallsPath())); }
  fs::path Trace() const { return root.Path() / "trace.txt"; }

  TestRoot root;
  TemporaryFolder scratch;
};

TEST_F(LauncherFakeRuntime, NormalEndCallsTheRuntimeInOrder) {
  root.UseRuntimeLibrary(FakeRuntime("full"));
  auto run = Run({"--launcher-trace=trace.txt"});
  EXPECT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 0);
  EXPECT_EQ(run.err, "");
  // ruby_options sees the four arguments again although the fake's ruby_sysinit cleared argc and
  // argv, so the launcher must hand its own copy to each call.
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
  EXPECT_EQ(TraceTexts(Trace()), WithStart({"after rb_eval_string_protect state=0", "after ruby_cleanup cleanup=0"}));
}

// eval_states feeds FAKE_RUBY_EVAL_STATES, whose first item is the program's state and whose
// second is the state of the SystemExit check. strings feeds FAKE_RUBY_STRINGS, one text per
// string read.
struct OutcomeCase {
  const char* name;
  std::string eval_states, strings, errinfo, cleanup;
  int exit_code;
  std::string shown;                  // standard error
  std::vector<std::string> trace_tail;  // after "before rb_eval_string_protect"
};

// With strings "boom (RuntimeError)|0" the first read is the full message and "0" answers the
// SystemExit check. "ignored|1" makes the check answer yes, so nothing is shown and cleanup's
// result is the exit code. "|as string|0" gives an empty full message, so the text of
// rb_obj_as_string is used. "||0" leaves both empty, so the fallback names the errinfo in
// hexadecimal.
const OutcomeCase kOutcomeCases[] = {
    {"script error", "6,0", "boom (RuntimeError)|0", "1234", "1", 1, "Quorvane: boom (RuntimeError)\n",
     {"after rb_eval_string_protect state=6", "after ruby_cleanup cleanup=1"}},
    {"exit", "6,0", "ignored|1", "1234", "0", 0, "",
     {"after rb_eval_string_protect state=6", "Ruby evaluation ended with SystemExit", "after ruby_cleanup cleanup=0"}},
    {"exit 3", "6,0", "ignored|1", "1234", "3", 3, "",
     {"after rb_eval_string_protect state=6", "Ruby evaluation ended with SystemExit", "after ruby_cleanup cleanup=3"}},
    {"error, clean-up gives 0", "6,0", "desc|0", "1234", "0", 6, "Quorvane: desc\n",
     {"after rb_eval_string_protect state=6", "after ruby_cleanup cleanup=0"}},
    {"empty full message", "6,0", "|as string|0", "1234", "1", 1, "Quorvane: as string\n",
     {"after rb_eval_string_protect state=6", "after ruby_cleanup cleanup=1"}},
    {"no exception object", "6,0", "0", "8", "1", 1, "Quorvane: Ruby evaluation failed; rb_errinfo=0x8\n",
     {"after rb_eval_string_protect state=6", "after ruby_cleanup cleanup=1"}},
    {"nothing describes it", "6,0", "||0", "abc", "1", 1, "Quorvane: Ruby evaluation failed; rb_errinfo=0xabc\n",
     {"after rb_eval_string_protect state=6", "after ruby_cleanup cleanup=1"}},
};

TEST_F(LauncherFakeRuntime, OutcomesGiveTheirExitCodeAndReport) {
  root.UseRuntimeLibrary(FakeRuntime("full"));
  for (const OutcomeCase& c : kOutcomeCases) {
    SCOPED_TRACE(c.name);
    // Both files are appended to by each run, so they are cleared before every case.
    fs::remove(Trace());
    fs::remove(CallsPath());
    auto run = Run({"--launcher-trace=trace.txt"}, {{"FAKE_RUBY_EVAL_STATES", c.eval_states},
                                                     {"FAKE_RUBY_STRINGS", c.strings},
                                                     {"FAKE_RUBY_ERRINFO", c.errinfo},
                                                     {"FAKE_RUBY_CLEANUP", c.cleanup}});
    EXPECT_EQ(run.status.code, c.exit_code);
    EXPECT_EQ(run.err, c.shown);
    EXPECT_EQ(TraceTexts(Trace()), WithStart(c.trace_tail));
    // The evaluation state 6 reaches ruby_cleanup whatever the exit code becomes.
    EXPECT_EQ(Calls().back(), "ruby_cleanup 6 -> " + c.cleanup);
  }
}

TEST_F(LauncherFakeRuntime, ScriptErrorIsDescribedThenLoggedThenCleanedUp) {
  root.UseRuntimeLibrary(FakeRuntime("full"));
  auto run = Run({"--launcher-log=logs/launcher.log"},
                 {{"FAKE_RUBY_EVAL_STATES", "6,0"}, {"FAKE_RUBY_STRINGS", "boom|0"}, {"FAKE_RUBY_ERRINFO", "1234"},
                  {"FAKE_RUBY_CLEANUP", "1"}});
  EXPECT_EQ(run.status.code, 1);
  const std::vector<std::string> calls = Calls();
  // The last nine calls run from the failed evaluation to clean-up.
  ASSERT_GE(calls.size(), 9u);
  std::vector<std::string> tail(calls.end() - 9, calls.end());
  // The log writer is a runtime program that quotes the log path as a literal. Only the presence
  // of that literal is checked; the call is then replaced so the rest of the list compares
  // exactly.
  const std::string log_literal = "File.open(\"" + (root.Path() / "logs/launcher.log").string() + "\", 'ab')";
  EXPECT_NE(tail[7].find(log_literal), std::string::npos) << tail[7];
  tail[7] = "(log writer)";
  // The description comes first (rb_errinfo, then full_message under rb_protect), then the
  // SystemExit check, then the log writer, and clean-up comes last.
  const std::vector<std::string> expected = {
      "rb_eval_string_protect state=6 puts 1",
      "rb_errinfo",
      "rb_protect",
      "rb_funcallv 0x1234.full_message argc=0",
      "rb_string_value_cstr -> [boom]",
      "rb_eval_string_protect state=0 begin\\n  $!.is_a?(SystemExit) ? '1' : '0'\\nrescue Exception\\n  '0'\\nend\\n",
      "rb_string_value_cstr -> [0]",
      "(log writer)",
      "ruby_cleanup 6 -> 1",
  };
  EXPECT_EQ(tail, expected);
  const std::vector<std::string> log = SplitLines(ReadFile(root.Path() / "logs/launcher.log"));
  // The fake never runs the log writer's program, so the file holds only the launcher's own
  // record, whose second line is the description.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], "boom");
}

struct VariantCase {
  const char* variant;
  std::string eval_states, strings, errinfo;
  int exit_code;
  std::string shown;
  std::string call;  // a call that the run must (or, with a leading "!", must not) make
};

// Without ruby_script the library is rejected before ruby_init. Without ruby_options
// ruby_init_loadpath is used instead, and cleanup's 1 becomes the exit code with nothing shown.
// Without rb_errinfo or rb_string_value_cstr the failure is reported through a fallback text and
// no description call is made.
const VariantCase kVariantCases[] = {
    {"without_ruby_script", "0", "", "", 1, "Quorvane: Ruby export not found: ruby_script\n", "!ruby_init"},
    {"without_ruby_options", "0", "", "", 1, "", "ruby_init_loadpath"},
    {"without_rb_errinfo", "6,0", "0", "", 1, "Quorvane: Ruby evaluation failed without rb_errinfo\n", "!rb_protect"},
    {"without_rb_string_value_cstr", "6", "", "1234", 1, "Quorvane: Ruby evaluation failed; rb_errinfo=0x1234\n",
     "!rb_funcallv 0x1234.full_message argc=0"},
};

TEST_F(LauncherFakeRuntime, MissingEntryPointsAreGuarded) {
  // A runtime in the fallback folder must not be tried once one has loaded.
  fs::create_directories(root.Path() / "ruby" / "lib");
  // If the launcher went on to this full runtime after a variant had loaded, the calls and exit
  // codes checked below would differ.
  fs::create_symlink(FakeRuntime("full"), root.Path() / "ruby" / "lib" / QUORVANE_RUBY_LIBRARY_NAME);
  for (const VariantCase& c : kVariantCases) {
    SCOPED_TRACE(c.variant);
    // UseRuntimeLibrary creates a symlink, which fails when the previous case's link is still
    // there.
    fs::remove(root.RuntimeDir() / QUORVANE_RUBY_LIBRARY_NAME);
    fs::remove(CallsPath());
    root.UseRuntimeLibrary(FakeRuntime(c.variant));
    auto run = Run({}, {{"FAKE_RUBY_EVAL_STATES", c.eval_states}, {"FAKE_RUBY_STRINGS", c.strings},
                        {"FAKE_RUBY_ERRINFO", c.errinfo}, {"FAKE_RUBY_CLEANUP", "1"}});
    EXPECT_EQ(run.status.code, c.exit_code);
    EXPECT_EQ(run.err, c.shown);
    const std::vector<std::string> calls = Calls();
    // A leading '!' turns the check into one that the call never happened.
    const bool absent = c.call[0] == '!';
    const std::string call = absent ? c.call.substr(1) : c.call;
    EXPECT_EQ(std::find(calls.begin(), calls.end(), call) == calls.end(), absent) << call;
  }
}

// Both candidate paths are listed in search order with the loader's reason for each, on standard
// error and in the log alike.
TEST_F(LauncherFakeRuntime, WithoutARuntimeEveryCandidateIsListed) {
  const fs::path first = root.RuntimeDir() / QUORVANE_RUBY_LIBRARY_NAME;
  const fs::path second = root.Path() / "ruby" / "lib" / QUORVANE_RUBY_LIBRARY_NAME;
  auto run = Run({"--launcher-log=launcher.log"});
  EXPECT_EQ(run.status.code, 1);
  const std::string text = "Cannot load Ruby DLL:\n  " + first.string() + ": file not found\n  " + second.string() +
                           ": file not found\n";
  EXPECT_EQ(run.err, "Quorvane: " + text + "\n");
  EXPECT_NE(ReadFile(root.Path() / "launcher.log").find("\n" + text + "\n"), std::string::npos);

  // A file that is no library: the loader's reason, without the path twice.
  std::ofstream(first) << "not a library";
  run = Run({});
  const std::vector<std::string> lines = SplitLines(run.err);
  ASSERT_EQ(lines.size(), 4u) << run.err;  // the text ends in a line feed of its own
  // rfind at position 0 returning 0 means the line starts with the indented path.
  EXPECT_EQ(lines[1].rfind("  " + first.string() + ": ", 0), 0u) << lines[1];
  // Searching from position 3, past the indent, finds the path only if the loader's reason repeats
  // it.
  EXPECT_EQ(lines[1].find(first.string(), 3), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "  " + second.string() + ": file not found");

  // The fallback folder is the second place to look.
  fs::create_directories(second.parent_path());
  fs::create_symlink(FakeRuntime("full"), second);
  EXPECT_EQ(Run({}).status.code, 0);
}

struct EncodingCase {
  bool encdb, transdb;
  std::string eval_states;
  std::vector<std::string> required_paths;  // by the encoding program
};

// Without encdb no encoding program is evaluated, so one state is enough. Otherwise the first
// state belongs to the encoding program and the second to the start-up program. In the last case
// the encoding program fails and the run still ends with 0.
const EncodingCase kEncodingCases[] = {
    {false, true, "0", {}},
    {true, false, "0,0", {"./bin/linux-x64/enc/encdb.so"}},
    {true, true, "0,0", {"./bin/linux-x64/enc/encdb.so", "./bin/linux-x64/enc/trans/transdb.so"}},
    {true, false, "6,0", {"./bin/linux-x64/enc/encdb.so"}},  // a failure is logged, start-up goes on
};

TEST_F(LauncherFakeRuntime, EncodingDatabaseIsRequiredWhenPresent) {
  root.UseRuntimeLibrary(FakeRuntime("full"));
  for (const EncodingCase& c : kEncodingCases) {
    SCOPED_TRACE(c.eval_states + (c.encdb ? " encdb" : "") + (c.transdb ? " transdb" : ""));
    // Removes the previous case's files, so each case starts from only the files it asks for.
    fs::remove_all(root.RuntimeDir() / "enc");
    fs::remove(Trace());
    fs::remove(CallsPath());
    fs::create_directories(root.RuntimeDir() / "enc" / "trans");
    if (c.encdb) std::ofstream(root.RuntimeDir() / "enc" / "encdb.so");
    if (c.transdb) std::ofstream(root.RuntimeDir() / "enc" / "trans" / "transdb.so");
    auto run = Run({"--launcher-trace=trace.txt", "--launcher-log=launcher.log"},
                   {{"FAKE_RUBY_EVAL_STATES", c.eval_states}, {"FAKE_RUBY_ERRINFO", "77"}});
    EXPECT_EQ(run.status.code, 0);
    const std::vector<std::string> texts = TraceTexts(Trace());
    const bool traced = std::find(texts.begin(), texts.end(), "before RequireEncodingDatabase") != texts.end();
    EXPECT_EQ(traced, c.encdb);
    // The state of the encoding program, which is evaluated first.
    const std::string state = c.eval_states.substr(0, 1);
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "after RequireEncodingDatabase state=" + state) != texts.end(),
              c.encdb);
    if (!c.encdb) continue;
    // The fake's call log writes each line feed as a backslash and n, hence the escaped line ends.
    std::string expected = "rb_eval_string_protect state=" + state + " begin\\n";
    for (const std::string& path : c.required_paths) expected += "  require \"" + path + "\"\\n";
    expected += "rescue Exception\\n  raise\\nend\\n";
    const std::vector<std::string> calls = Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), expected), calls.end()) << expected;
    // The log is written only when requiring the database failed.
    EXPECT_EQ(fs::exists(root.Path() / "launcher.log"), state != "0");
  }
}

TEST_F(LauncherFakeRuntime, WithoutSwitchesNoFileIsWritten) {
  root.UseRuntimeLibrary(FakeRuntime("full"));
  // Counts every entry under the root. The fake's call log lies in the scratch folder, so any file
  // this run creates under the root changes the count.
  auto before = std::distance(fs::recursive_directory_iterator(root.Path()), fs::recursive_directory_iterator());
  // This switch only resembles --launcher-log, so no log file may appear.
  EXPECT_EQ(Run({"--launcher-logfile=x"}).status.code, 0);
  auto after = std::distance(fs::recursive_directory_iterator(root.Path()), fs::recursive_directory_iterator());
  EXPECT_EQ(before, after);
}

TEST_F(LauncherFakeRuntime, BootstrapSwitchWithoutValueFailsBeforeAnyFile) {
  root.UseRuntimeLibrary(FakeRuntime("full"));
  // A single-dash bootstrap switch with no value after it must stop the run. This happens before
  // the log named earlier is created and before any runtime call is logged.
  auto run = Run({"--launcher-log=launcher.log", "-launcher-bootstrap"});
  EXPECT_EQ(run.status.code, 1);
  EXPECT_EQ(run.err, "Quorvane: launcher-bootstrap requires a path\n");
  EXPECT_FALSE(fs::exists(root.Path() / "launcher.log"));
  EXPECT_FALSE(fs::exists(CallsPath()));
}

TEST_F(LauncherFakeRuntime, RelativeSwitchValuesLieUnderTheRoot) {
  root.UseRuntimeLibrary(FakeRuntime("full"));
  quorvane::testing::ChildOptions options;
  // A switch written with a slash and a colon, and a bootstrap path given as a separate argument.
  // Both are relative and must resolve under SKELV_ROOT, not under the working directory.
  options.argv = {QUORVANE_TEST_LAUNCHER, "/launcher-trace:trace.txt", "--launcher-bootstrap", "dump/boot.rb"};
  options.env = {{"SKELV_ROOT", root.Path().string()}, {"QUORVANE_TEST_PROGRAM", "puts 1\n"}};
  // The working directory differs from the root, so files appearing under the root prove that
  // relative values are resolved against it.
  options.working_dir = scratch.path().string();
  EXPECT_EQ(quorvane::testing::run_child(options).status.code, 0);
  EXPECT_TRUE(fs::exists(Trace()));
  // The bootstrap file receives the start-up program's text unchanged.
  EXPECT_EQ(ReadFile(root.Path() / "dump/boot.rb"), "puts 1\n");
}

}  // namespace
}  // namespace quorvane::launcher::testing
