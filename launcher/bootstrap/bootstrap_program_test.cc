// The generated head of the start-up program against hand-written golden lines,
// and the whole program as head plus the two fixed texts.
#include "bootstrap/bootstrap_program.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "src/launcher_options.h"

namespace quorvane::launcher::testing {
namespace {

namespace fs = std::filesystem;

// Fixed facts keep the golden head independent of the build; the third test checks that a real
// Linux x64 build reports the same arch, platform, source directory and extension.
const BootstrapFacts kShippedFacts = {
    .arch = "x64",
    .platform = "linux",
    .jit_supported = false,
    .runtime_source_dir = "bin/linux-x64",
    .native_ext = ".so",
    .ruby_api_version = "3.1.0",
    .build_id = "0.5.0",
    .build_time = 1794980123,
};

std::string ReadSource(const char* name) {
  // Reads one of the two .rb sources from the directory fixed at compile time, in binary mode so
  // the bytes compare exactly as stored.
  std::ifstream in(fs::path(QUORVANE_BOOTSTRAP_SOURCE_DIR) / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(BootstrapHead, WritesEveryStatementAsAPrintableLiteral) {
  // A root with a double quote, a backslash and a tab; arguments with "#{" and a
  // letter outside ASCII; a log path and no trace path.
  const fs::path root = "/srv/a\"b\\c\td";
  LauncherOptions options;
  options.log_path = "/srv/logs/launcher.log";
  const std::string head =
      BuildBootstrapHead(root, root / "bin/linux-x64", {"/srv/quorvane-x64", "#{1+1}", "caf\xC3\xA9", "-x"},
                         options, kShippedFacts);
  // The golden text shows the quoting: the root's quote and backslash escaped and its tab written
  // \t, the '#' before '{' escaped so Ruby does not interpolate, the non-ASCII letter kept as two
  // escaped bytes, the program path absent from the argument list, the build date unquoted and the
  // missing trace path nil.
  EXPECT_EQ(head,
            R"(begin
ENV['SKELV_ROOT'] = "/srv/a\"b\\c\td"
ENV['SKELV_LAUNCHER_ARCH'] = "x64"
ENV['SKELV_LAUNCHER_PLATFORM'] = "linux"
ENV['SKELV_LAUNCHER_YJIT_SUPPORTED'] = "0"
ENV['SKELV_LAUNCHER_RUNTIME_DIR'] = "/srv/a\"b\\c\td/bin/linux-x64"
ENV['SKELV_LAUNCHER_RUNTIME_SOURCE_DIR'] = "bin/linux-x64"
ENV['SKELV_LAUNCHER_NATIVE_EXT'] = ".so"
ENV['SKELV_RUBY_API_VERSION'] = "3.1.0"
ENV['SKELV_RUBY_ROOT'] = "/srv/a\"b\\c\td/bin/linux-x64"
ENV['GEM_HOME'] = File.join("/srv/a\"b\\c\td/bin/linux-x64", 'lib', 'ruby', 'gems', "3.1.0")
ENV['GEM_PATH'] = ENV['GEM_HOME']
SKELV_LAUNCHER_ARGV = ["\x23{1+1}", "caf\xC3\xA9", "-x"].map { |arg| arg.dup.force_encoding('UTF-8') }
SKELV_LAUNCHER_BUILD_ID = "0.5.0"
SKELV_LAUNCHER_BUILD_DATE = 1794980123
SKELV_LAUNCHER_LOG_PATH = "/srv/logs/launcher.log"
SKELV_LAUNCHER_TRACE_PATH = nil
$VERBOSE = nil if ENV['SKELV_LAUNCHER_SILENCE_WARNINGS'] != '0'
)");
}

TEST(BootstrapHead, ArgumentListWithoutArguments) {
  // Only the program path, and an argument list the system could not split.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"/srv/quorvane-x64"},
                                                    std::vector<std::string>{}}) {
    const std::string head = BuildBootstrapHead("/srv", "/srv/bin/linux-x64", arguments, {}, kShippedFacts);
    EXPECT_NE(head.find("\nSKELV_LAUNCHER_ARGV = [].map { |arg| arg.dup.force_encoding('UTF-8') }\n"),
              std::string::npos);
    EXPECT_NE(head.find("\nSKELV_LAUNCHER_LOG_PATH = nil\nSKELV_LAUNCHER_TRACE_PATH = nil\n"), std::string::npos);
  }
  // Changing only jit_supported must turn the YJIT line to "1", proving the flag and not the
  // platform decides it.
  BootstrapFacts jit = kShippedFacts;
  jit.jit_supported = true;
  EXPECT_NE(BuildBootstrapHead("/srv", "/srv/bin/linux-x64", {}, {}, jit)
                .find("\nENV['SKELV_LAUNCHER_YJIT_SUPPORTED'] = \"1\"\n"),
            std::string::npos);
}

// Checks the real build's facts against compile-time values, then that the whole script is exactly
// head plus loader plus tail with nothing between.
TEST(BootstrapScript, IsTheHeadThenTheLoaderThenTheTail) {
  const BootstrapFacts facts = BuiltBootstrapFacts();
  EXPECT_EQ(facts.platform, "linux");
  EXPECT_EQ(facts.arch, "x64");
  EXPECT_EQ(facts.runtime_source_dir, "bin/linux-x64");
  EXPECT_EQ(facts.native_ext, ".so");
  EXPECT_EQ(facts.ruby_api_version, QUORVANE_RUBY_API_VERSION);
  EXPECT_EQ(facts.build_id, QUORVANE_BUILD_ID);
  // Only positivity is checked, since the time differs with every build.
  EXPECT_GT(facts.build_time, 0);

  const std::vector<std::string> arguments = {"/srv/quorvane-x64", "a"};
  const std::string program = BuildBootstrapScript("/srv", "/srv/bin/linux-x64", arguments);
  // Compared with the .rb files on disk, so the compiled-in texts must match their sources byte
  // for byte.
  EXPECT_EQ(program, BuildBootstrapHead("/srv", "/srv/bin/linux-x64", arguments, CurrentLauncherOptions(), facts) +
                         ReadSource("embedded_code_loader.rb") + ReadSource("startup_tail.rb"));
}

}  // namespace
}  // namespace quorvane::launcher::testing
