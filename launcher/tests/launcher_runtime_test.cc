// Whole runs of the launcher builds hosting the real script runtime of the staged
// runtime directory.
#include <gtest/gtest.h>

#include <regex>

#include "src/quote_ruby_string.h"
#include "tests/launcher_run.h"

namespace quorvane::launcher::testing {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::TemporaryFolder;

using Env = std::map<std::string, std::optional<std::string>>;

// The staged runtime directory holds the encoding database, so unlike the fake runs its two
// records appear before RegisterEmbeddedAssets.
const std::vector<std::string> kFullTrace = {
    "before PlatformLoadRuby",        "after PlatformLoadRuby",
    "before ruby_sysinit",            "after ruby_sysinit",
    "before ruby_init",               "after ruby_init",
    "before ruby_options",            "after ruby_options",
    "before VerifyYJITEnabled",       "after VerifyYJITEnabled",
    "before RequireEncodingDatabase", "after RequireEncodingDatabase state=0",
    "before RegisterEmbeddedAssets",  "after RegisterEmbeddedAssets",
    "before rb_eval_string_protect"};

std::vector<std::string> WithStart(std::vector<std::string> tail) {
  std::vector<std::string> all = kFullTrace;
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

class LauncherRuntime : public ::testing::Test {
 protected:
  // Replaces the empty runtime directory with a link to the staged one before every test.
  void SetUp() override { root.UseStagedRuntime(); }

  quorvane::testing::ChildResult Run(const std::string& program, std::vector<std::string> arguments = {},
                                     Env env = {}) {
    env["QUORVANE_TEST_PROGRAM"] = program;
    // The trace switch always comes after the caller's arguments.
    arguments.push_back("--launcher-trace=trace.txt");
    return root.Run(QUORVANE_TEST_LAUNCHER, arguments, env);
  }
  std::vector<std::string> Trace() const { return TraceTexts(root.Path() / "trace.txt"); }

  TestRoot root;
};

TEST_F(LauncherRuntime, ExitRequestsEndWithTheirStatus) {
  struct ExitCase {
    std::string program;
    int code;
  };
  // Raising SystemExit directly ends the run just like calling exit with the same status.
  for (const ExitCase& c : {ExitCase{"exit 3", 3}, ExitCase{"exit", 0}, ExitCase{"raise SystemExit.new(4)", 4}}) {
    SCOPED_TRACE(c.program);
    fs::remove(root.Path() / "trace.txt");
    auto run = Run(c.program, {"--launcher-log=launcher.log"});
    EXPECT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, c.code);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists(root.Path() / "launcher.log"));  // a normal end: nothing reported
    EXPECT_EQ(Trace(), WithStart({"after rb_eval_string_protect state=6", "Ruby evaluation ended with SystemExit",
                                  "after ruby_cleanup cleanup=" + std::to_string(c.code)}));
  }
}

TEST_F(LauncherRuntime, ScriptErrorIsShownAndLoggedInOrder) {
  // The error is raised inside a method, so the backtrace has two frames.
  auto run = Run("def fail_here = raise('boom')\nfail_here\n", {"--launcher-log=logs/launcher.log"});
  EXPECT_EQ(run.status.code, 1);
  // The full message first; then the runtime's clean-up prints the error itself.
  const std::string shown = "Quorvane: eval:1:in `fail_here': boom (RuntimeError)\n\tfrom eval:2:in `<main>'\n";
  EXPECT_EQ(run.err.substr(0, shown.size()), shown) << run.err;
  EXPECT_EQ(Trace(), WithStart({"after rb_eval_string_protect state=6", "after ruby_cleanup cleanup=1"}));

  const std::vector<std::string> log = SplitLines(ReadFile(root.Path() / "logs/launcher.log"));
  ASSERT_EQ(log.size(), 8u) << ReadFile(root.Path() / "logs/launcher.log");
  // The launcher's record: the full message, which ends in a line feed of its own.
  EXPECT_EQ(log[1], "eval:1:in `fail_here': boom (RuntimeError)");
  EXPECT_EQ(log[2], "\tfrom eval:2:in `<main>'");
  EXPECT_EQ(log[3], "");
  // The runtime's record: Time.now.to_s, class and message, backtrace. The two
  // records may straddle a second, so the times are compared in order only.
  const std::regex stamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
  ASSERT_TRUE(std::regex_match(log[0], stamp)) << log[0];
  ASSERT_GE(log[4].size(), log[0].size()) << log[4];
  EXPECT_TRUE(std::regex_match(log[4].substr(0, log[0].size()), stamp)) << log[4];
  // Stamps of the same fixed format order as plain strings in time order.
  EXPECT_LE(log[0], log[4].substr(0, log[0].size()));
  EXPECT_EQ(log[5], "RuntimeError: boom");
  EXPECT_EQ(log[6], "eval:1:in `fail_here'");
  EXPECT_EQ(log[7], "eval:2:in `<main>'");
}

TEST_F(LauncherRuntime, ErrorsThatCannotBeDescribedDoNotCrash) {
  struct DescribeCase {
    std::string program, shown_prefix, logged;
  };
  // The first message holds a NUL byte, which the runtime refuses to turn into a C string, so the
  // fallback text is shown; the explicit length keeps the NUL in the expected log text. The second
  // exception's message method raises, so the text comes from to_s instead.
  const DescribeCase cases[] = {
      {"raise \"a\\0b\"", "Quorvane: Ruby evaluation failed; rb_errinfo=0x", std::string("RuntimeError: a\0b", 17)},
      {"class Odd < StandardError; def message = raise('no message'); end\nraise Odd, 'as text'",
       "Quorvane: as text\n", ""},
  };
  for (const DescribeCase& c : cases) {
    SCOPED_TRACE(c.program);
    fs::remove(root.Path() / "launcher.log");
    auto run = Run(c.program, {"--launcher-log=launcher.log"});
    // A run killed by a signal would not count as exited.
    EXPECT_TRUE(run.status.exited) << "signal " << run.status.signal;
    EXPECT_EQ(run.status.code, 1);
    EXPECT_EQ(run.err.rfind(c.shown_prefix, 0), 0u) << run.err;
    // The runtime's own record still sees the script's exception.
    if (!c.logged.empty()) {
      EXPECT_NE(ReadFile(root.Path() / "launcher.log").find(c.logged), std::string::npos);
    }
  }
}

TEST_F(LauncherRuntime, QuotedLiteralsReadBackByteForByte) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  // Interpolation markers follow every byte value. If quoting let "#{exit 7}" run, the status
  // would be 7 and the file would not match.
  const std::string text = every_byte + "#{exit 7}#@x#$y";
  auto run = Run("File.binwrite('quoted.bin', " + QuoteRubyString(text) + ")");
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(ReadFile(root.Path() / "quoted.bin"), text);
}

TEST_F(LauncherRuntime, ScriptsSeeTheLaunchersEnvironment) {
  const std::string program =
      "root = ENV['SKELV_ROOT']\n"
      "checks = {\n"
      "  cwd: Dir.pwd == root,\n"
      "  platform: ENV['SKELV_LAUNCHER_PLATFORM'] == 'linux' && ENV['SKELV_LAUNCHER_ARCH'] == 'x64',\n"
      "  ruby_root: ENV['SKELV_RUBY_ROOT'] == root + '/bin/linux-x64',\n"
      "  gems: ENV['GEM_HOME'] == root + '/bin/linux-x64/lib/ruby/gems/" QUORVANE_RUBY_API_VERSION "' &&\n"
      "        ENV['GEM_PATH'] == ENV['GEM_HOME'],\n"
      "  path: ENV['PATH'] == [root + '/bin/linux-x64', root + '/bin', root, '/usr/bin'].join(':'),\n"
      "  libraries: ENV['LD_LIBRARY_PATH'].start_with?(root + '/bin/linux-x64:' + root + '/bin:' + root),\n"
      "  utf8: Encoding.default_external == Encoding::UTF_8,\n"
      "  json: (require 'json'; JSON.generate([1]) == '[1]'),\n"
      "}\n"
      "bad = checks.reject { |_, ok| ok }.keys\n"
      "$stderr.puts bad.inspect unless bad.empty?\n"
      "$0 = 'a much longer program name than the launcher passed to the runtime'\n"
      "exit(bad.empty? ? 0 : 9)\n";
  // LANG is C and the LC variables are unset, so a UTF-8 default must come from the launcher.
  // Assigning a longer $0 exercises the writable argument memory that lasts until the process
  // ends.
  auto run = Run(program, {}, {{"PATH", "/usr/bin"}, {"LANG", "C"}, {"LC_ALL", std::nullopt},
                               {"LC_CTYPE", std::nullopt}, {"LD_LIBRARY_PATH", std::nullopt}});
  EXPECT_EQ(run.status.code, 0) << run.err;
}

TEST_F(LauncherRuntime, RecordFailuresAfterStartDoNotSkipCleanUp) {
  // The script swaps the trace's folder for a file: every later record fails.
  auto run = root.Run(QUORVANE_TEST_LAUNCHER, {"--launcher-trace=traces/trace.txt"},
                      {{"QUORVANE_TEST_PROGRAM",
                        "File.delete('traces/trace.txt'); Dir.rmdir('traces'); File.write('traces', ''); exit 3"}});
  EXPECT_EQ(run.status.code, 3);
  EXPECT_EQ(run.err, "");
}

// The launcher's own records of a trace; the start-up program writes records of
// its own ("<time> <text>") between the evaluation's two.
std::vector<std::string> LauncherTraceTexts(const fs::path& trace) {
  // Launcher records carry a time, then an offset in milliseconds, then the text. Lines without
  // the offset, which the start-up program writes, are dropped.
  static const std::regex kLauncherRecord(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+\d+\.\d\dms (.*))");
  std::vector<std::string> texts;
  std::smatch match;
  for (const std::string& line : SplitLines(ReadFile(trace))) {
    if (std::regex_match(line, match, kLauncherRecord)) texts.push_back(match[1]);
  }
  return texts;
}

TEST_F(LauncherRuntime, ProductRunsTheStartUpSequence) {
  // The product's self-report asks every native part: the speech bridge too.
  fs::create_directory_symlink(fs::path(QUORVANE_STAGE_RUNTIME_DIR).parent_path() / "ext", root.Path() / "bin" / "ext");
  auto run = root.Run(QUORVANE_PRODUCT_LAUNCHER, {"--launcher-trace=trace.txt"});
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(LauncherTraceTexts(root.Path() / "trace.txt"),
            WithStart({"after rb_eval_string_protect state=0", "after ruby_cleanup cleanup=0"}));

  // Without SKELV_ROOT the staged root is the executable's folder.
  TemporaryFolder elsewhere;
  quorvane::testing::ChildOptions options;
  options.argv = {QUORVANE_PRODUCT_LAUNCHER, "--launcher-trace=" + (elsewhere.path() / "t.txt").string()};
  // Unsets SKELV_ROOT for the child rather than leaving the value of the test process.
  options.env["SKELV_ROOT"] = std::nullopt;
  EXPECT_EQ(quorvane::testing::run_child(options).status.code, 0);
  EXPECT_EQ(LauncherTraceTexts(elsewhere.path() / "t.txt"),
            WithStart({"after rb_eval_string_protect state=0", "after ruby_cleanup cleanup=0"}));
}

}  // namespace
}  // namespace quorvane::launcher::testing
