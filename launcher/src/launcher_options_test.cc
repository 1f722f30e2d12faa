/*
 * Table-driven checks of the switch parser with "/app" as root, plus a direct check of how
 * ParsePathSwitch moves the position. Each case appends its arguments after a program path. A case
 * with an error text expects ParseLauncherSwitches to throw exactly that text. Otherwise the test
 * compares the three resulting paths as strings, where empty means the switch was absent.
 */
#include "src/launcher_options.h"

#include <gtest/gtest.h>

#include "src/launcher_failure.h"

namespace quorvane::launcher::testing {
namespace {

struct SwitchCase {
  std::vector<std::string> args;  // after the program path
  std::string log, trace, bootstrap, error;
};

// Cases cover case-insensitive names, all three prefixes, both separators, a separate value that
// looks like a switch, and repeats where the last one wins. They also cover near-miss names that
// are ignored and missing or empty values; a throw aborts the whole parse.
const SwitchCase kSwitchCases[] = {
    {{"--LAUNCHER-LOG=/Logs/Run.txt"}, "/Logs/Run.txt", "", "", ""},
    {{"/launcher-trace:trace.txt"}, "", "/app/trace.txt", "", ""},
    {{"-Launcher-Bootstrap", "Dump/Boot.rb"}, "", "", "/app/Dump/Boot.rb", ""},
    {{"--launcher-log", "--launcher-trace"}, "/app/--launcher-trace", "", "", ""},
    {{"-launcher-log", "a.txt", "--launcher-log=b.txt"}, "/app/b.txt", "", "", ""},
    {{"--launcher-logfile=x", "launcher-log=y", "/launcher-log"}, "", "", "", "launcher-log requires a path"},
    {{"--launcher-logfile=x", "plain", "-x"}, "", "", "", ""},
    {{"--launcher-log=l", "-launcher-bootstrap"}, "", "", "", "launcher-bootstrap requires a path"},
    {{"--launcher-log="}, "", "", "", "launcher-log requires a path"},
    {{"--launcher-trace", ""}, "", "", "", "launcher-trace requires a path"},
    {{"/launcher-bootstrap=:x"}, "", "", "/app/:x", ""},
};

TEST(LauncherSwitches, ParsesEveryForm) {
  for (const SwitchCase& c : kSwitchCases) {
    std::vector<std::string> arguments = {"/app/quorvane-x64"};
    arguments.insert(arguments.end(), c.args.begin(), c.args.end());
    std::string trace_name;
    // Joins the arguments as "[a][b]" so a failing case can be identified.
    for (const auto& a : c.args) trace_name += "[" + a + "]";
    SCOPED_TRACE(trace_name);
    try {
      LauncherOptions options = ParseLauncherSwitches("/app", arguments);
      EXPECT_EQ(c.error, "");
      EXPECT_EQ(options.log_path.string(), c.log);
      EXPECT_EQ(options.trace_path.string(), c.trace);
      EXPECT_EQ(options.bootstrap_path.string(), c.bootstrap);
    } catch (const LauncherFailure& failure) {
      EXPECT_EQ(failure.Text(), c.error);
    }
  }
}

// At position 2 on "--launcher-trace" the call consumes "t.txt" and leaves position at 3. At
// position 4 ("y") it returns false and leaves position unchanged.
TEST(LauncherSwitches, SeparateFormConsumesTheValueArgument) {
  const std::vector<std::string> arguments = {"prog", "x", "--launcher-trace", "t.txt", "y"};
  std::size_t position = 2;
  std::filesystem::path trace;
  EXPECT_TRUE(ParsePathSwitch("/root", arguments, position, "launcher-trace", trace));
  EXPECT_EQ(position, 3u);
  EXPECT_EQ(trace, "/root/t.txt");
  position = 4;
  EXPECT_FALSE(ParsePathSwitch("/root", arguments, position, "launcher-trace", trace));
  EXPECT_EQ(position, 4u);
}

}  // namespace
}  // namespace quorvane::launcher::testing
