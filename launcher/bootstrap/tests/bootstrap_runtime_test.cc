// Whole runs of the real start-up program in the runtime: through a launcher built
// as the product is (its root script loads the test's script from disk), and the
// staged product itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "bootstrap/bootstrap_program.h"
#include "src/launcher_options.h"
#include "tests/launcher_run.h"

namespace quorvane::launcher::testing {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::TemporaryFolder;

using Env = std::map<std::string, std::optional<std::string>>;

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// Runs the test launcher in `root` (whose runtime directory is the staged one)
// with `script` as the root script's script.
quorvane::testing::ChildResult RunScript(const fs::path& root, const std::string& script,
                                         const std::vector<std::string>& arguments, Env env = {}) {
  const fs::path script_path = root / "test_script.rb";
  std::ofstream(script_path, std::ios::binary) << script;
  quorvane::testing::ChildOptions options;
  options.argv.push_back(QUORVANE_BOOTSTRAP_TEST_LAUNCHER);
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.env = std::move(env);
  options.env["SKELV_ROOT"] = root.string();
  options.env["QUORVANE_TEST_SCRIPT"] = script_path.string();
  return quorvane::testing::run_child(options, {}, quorvane::testing::Milliseconds(20000));
}

TEST(BootstrapRun, ArgumentsReachTheScriptsAsTheirBytesTaggedUtf8) {
  const std::string script = R"(
    [['SKELV_LAUNCHER_ARGV', SKELV_LAUNCHER_ARGV], ['ARGV', ARGV]].each do |name, list|
      puts "#{name} #{list.size}"
      list.each { |arg| puts "#{arg.encoding} #{arg.unpack1('H*')}" }
    end
  )";
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"#{exit 7}", "caf\xC3\xA9", "a b", "\xFF"},
  };
  TestRoot root;
  root.UseStagedRuntime();
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.size());
    auto run = RunScript(root.Path(), script, arguments);
    ASSERT_EQ(run.status.code, 0) << run.err;
    std::string expected;
    for (const char* name : {"SKELV_LAUNCHER_ARGV", "ARGV"}) {
      expected += std::string(name) + " " + std::to_string(arguments.size()) + "\n";
      for (const std::string& argument : arguments) expected += "UTF-8 " + Hex(argument) + "\n";
    }
    EXPECT_EQ(run.out, expected);
  }
}

// The runtime interface's restart starts the launcher again with the arguments it
// was given, as the launcher hands them over, plus a marker; that run ends.
TEST(BootstrapRun, RestartRunsTheLauncherAgainWithItsArguments) {
  const std::string script = R"(
    load File.join(ENV['QUORVANE_TEST_SOURCE_DIR'], 'src/ri/restart.rb')
    if SKELV_LAUNCHER_ARGV.last == '--restarted'
      puts "restarted #{SKELV_LAUNCHER_ARGV.size}"
      SKELV_LAUNCHER_ARGV.each { |arg| puts "#{arg.encoding} #{arg.unpack1('H*')}" }
    else
      puts "first run #{SkelvRestart.command.first}"
      $stdout.flush
      SkelvRestart.restart('--restarted')
    end
  )";
  struct RestartCase {
    std::vector<std::string> arguments;
    size_t traced_runs;  // runs that wrote the trace file named by a launcher switch
  };
  const RestartCase cases[] = {
      {{}, 0},
      {{"a b", "", "\"quoted\"", "it's", " ", "back\\slash\\"}, 0},
      // A shell would run these or eat their characters.
      {{"$(touch pwned)", "`touch pwned`", "a;touch pwned", "#{exit 7}", "caf\xC3\xA9"}, 0},
      // The launcher's own switches stay among the arguments, so the new run traces too.
      {{"--launcher-trace=trace.txt", "x"}, 2},
  };
  const std::string launcher = fs::canonical(QUORVANE_BOOTSTRAP_TEST_LAUNCHER).string();
  for (const RestartCase& c : cases) {
    SCOPED_TRACE(c.arguments.size());
    TestRoot root;
    root.UseStagedRuntime();
    auto run = RunScript(root.Path(), script, c.arguments, {{"QUORVANE_TEST_SOURCE_DIR", QUORVANE_SOURCE_DIR}});
    ASSERT_EQ(run.status.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> restarted_arguments = c.arguments;
    restarted_arguments.push_back("--restarted");
    std::string expected = "first run " + launcher + "\nrestarted " + std::to_string(restarted_arguments.size()) + "\n";
    for (const std::string& argument : restarted_arguments) expected += "UTF-8 " + Hex(argument) + "\n";
    EXPECT_EQ(run.out, expected);
    EXPECT_FALSE(fs::exists(root.Path() / "pwned"));
    const std::vector<std::string> trace = TraceTexts(root.Path() / "trace.txt");
    EXPECT_EQ(static_cast<size_t>(std::count(trace.begin(), trace.end(), "before PlatformLoadRuby")), c.traced_runs);
  }
}

TEST(BootstrapRun, WarningsAreSilencedUnlessTheVariableIsZero) {
  struct WarningCase {
    std::optional<std::string> silence;
    std::string verbose;
  };
  const WarningCase cases[] = {{std::nullopt, "nil\n"}, {"0", "false\n"}, {"1", "nil\n"}, {"", "nil\n"}};
  TestRoot root;
  root.UseStagedRuntime();
  for (const WarningCase& c : cases) {
    SCOPED_TRACE(c.silence.value_or("unset"));
    auto run = RunScript(root.Path(), "puts $VERBOSE.inspect\n", {}, {{"SKELV_LAUNCHER_SILENCE_WARNINGS", c.silence}});
    EXPECT_EQ(run.status.code, 0) << run.err;
    EXPECT_EQ(run.out, c.verbose);
  }
}

TEST(BootstrapRun, RootWithQuoteBackslashAndTabAndTheDumpOfTheProgram) {
  TemporaryFolder folder;
  const fs::path root = folder.path() / "a\"b\\c\td";
  fs::create_directories(root / "bin");
  fs::create_directory_symlink(QUORVANE_STAGE_RUNTIME_DIR, root / "bin" / "linux-x64");

  const std::vector<std::string> arguments = {"--launcher-bootstrap=dump/deeper/boot.rb"};
  auto run = RunScript(root,
                       "puts ENV['SKELV_ROOT'].unpack1('H*'), SkelvEmbedded::ROOT.unpack1('H*'), "
                       "Dir.pwd.unpack1('H*'), SkelvEmbedded.normalize(File.join(Dir.pwd, 'src/Main.rb'))\n",
                       arguments);
  ASSERT_EQ(run.status.code, 0) << run.err;
  const std::string root_hex = Hex(root.string());
  EXPECT_EQ(run.out, root_hex + "\n" + root_hex + "\n" + root_hex + "\nsrc/main.rb\n");

  // The dump, in a folder that did not exist, holds the program as evaluated: the
  // head for this root and these arguments, then the two fixed texts.
  std::vector<std::string> launcher_arguments = {QUORVANE_BOOTSTRAP_TEST_LAUNCHER};
  launcher_arguments.insert(launcher_arguments.end(), arguments.begin(), arguments.end());
  const std::string expected =
      BuildBootstrapHead(root, root / "bin" / "linux-x64", launcher_arguments,
                         ParseLauncherSwitches(root, launcher_arguments), BuiltBootstrapFacts()) +
      ReadFile(fs::path(QUORVANE_BOOTSTRAP_SOURCE_DIR) / "embedded_code_loader.rb") +
      ReadFile(fs::path(QUORVANE_BOOTSTRAP_SOURCE_DIR) / "startup_tail.rb");
  EXPECT_EQ(ReadFile(root / "dump" / "deeper" / "boot.rb"), expected);
}

TEST(BootstrapRun, LibraryFeaturesAreServedFromThePayload) {
  // The runtime's own require sees native extensions only: every script comes
  // from the payload, and the runtime's library folder is not on the load path.
  const std::string script = R"(
    module Kernel
      alias_method :__test_original_require, :__skelv_launcher_original_require
      def __skelv_launcher_original_require(feature)
        ($runtime_requires ||= []) << feature
        __test_original_require(feature)
      end
      private :__skelv_launcher_original_require
    end
    require 'json'
    require 'zlib'
    require 'strscan'
    require 'yaml'
    require 'fiddle'
    puts JSON.generate([1]), Zlib.crc32('a'), StringScanner.new('ab').scan(/a/), YAML.load('[2]').inspect
    # Native libraries are called the way the application calls them: through Fiddle.
    puts Fiddle::WINDOWS, Fiddle::Function.new(Fiddle::Handle::DEFAULT['strlen'], [Fiddle::TYPE_VOIDP],
                                                Fiddle::TYPE_SIZE_T).call('abc')
    puts $runtime_requires.sort.uniq.join(' ')
    puts $LOAD_PATH.include?(RbConfig::CONFIG['rubylibdir'])
    puts Gem.platforms.map(&:to_s).join(' ')
    puts SkelvEmbedded::NATIVE_PROVIDE, $LOADED_FEATURES.include?('json/common.rb')
  )";
  TestRoot root;
  root.UseStagedRuntime();
  auto run = RunScript(root.Path(), script, {});
  ASSERT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // CRC-32 of "a": 0xE8B7BE43.
  EXPECT_EQ(run.out,
            "[1]\n3904355907\na\n[2]\nfalse\n3\n"
            "fiddle.so json/ext/generator.so json/ext/parser.so psych.so stringio.so strscan.so zlib.so\n"
            "false\nruby x86_64-linux\n"
            "true\ntrue\n");
}

TEST(BootstrapRun, ScriptsAreCutOutOfTheBlobWithoutCopies) {
  // A cut-out made over the blob's own bytes equals byteslice's over the whole
  // range of cases; once a script has changed the blob string, cut-outs come
  // from the changed string, and changing a cut-out leaves the blob alone.
  const std::string script = R"(
    blob = $SKELV_EMBEDDED_RB_BLOB
    size = blob.bytesize
    puts SkelvEmbedded::NATIVE_BLOB_SLICE, blob.frozen?, blob.encoding
    cases = { 'start' => [0, 40], 'end-7' => [size - 7, 100], 'end' => [size, 5], 'past' => [size + 1, 5],
              'negative' => [-3, 2], 'no length' => [5, -1], 'empty' => [3, 0] }
    cases.each do |name, (offset, length)|
      native = __skelv_launcher_blob_slice(blob, offset, length)
      puts [name, native.nil? ? 'nil' : native == blob.byteslice(offset, length), native&.encoding].compact.join(' ')
    end
    entry = $SKELV_EMBEDDED_RB['json']
    text = SkelvEmbedded.read_rb('json')
    puts text.encoding, text.b == blob.byteslice(entry[1], entry[2])
    entry[3] << '# changed'
    puts blob.byteslice(entry[1], entry[2]) == text.b
    blob << 'x'
    puts __skelv_launcher_blob_slice(blob, 0, 1).inspect
    other = $SKELV_EMBEDDED_RB['set']
    puts SkelvEmbedded.read_rb('set').b == blob.byteslice(other[1], other[2])
  )";
  TestRoot root;
  root.UseStagedRuntime();
  auto run = RunScript(root.Path(), script, {});
  ASSERT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "true\nfalse\nASCII-8BIT\n"
            "start true ASCII-8BIT\nend-7 true ASCII-8BIT\nend true ASCII-8BIT\npast nil\n"
            "negative nil\nno length nil\nempty true ASCII-8BIT\n"
            "UTF-8\ntrue\ntrue\nnil\ntrue\n");
}

TEST(BootstrapRun, NativeStatementScanFindsWhatTheLoadersOwnFinds) {
  // Over every embedded script and a few written for the edges, the launcher's
  // scan for class and module statements and the loader's own give the same.
  const std::string script = R"(
    own = lambda do |source|
      found = []
      SkelvEmbedded.send(:each_definition, source.b) { |*definition| found << definition }
      found
    end
    edges = [
      "class A\n  module B::C < D\nclass ::E < ::F::G\n",
      "\tclass  H<I\r\nclass J <\nclass K << self\nclass L::m\nclass ::n\nclass M:: < N\n",
      "x = class O\nsubclass P\nclassQ R\nmodule\tS\n# class T\n  class U\xC3\xA9 < V\nclass W",
      "", "class", "module X;end\n\nmodule Y::Z::Aa9_ < Bb\n",
    ]
    sources = $SKELV_EMBEDDED_RB.values.uniq.map { |entry| SkelvEmbedded.read_rb(entry[0]) } + edges
    differing = sources.reject { |source| __skelv_launcher_definitions(source) == own.call(source) }
    puts SkelvEmbedded::NATIVE_DEFINITIONS, sources.size > 100, differing.map { |source| source[0, 60].inspect }
    puts __skelv_launcher_definitions(edges[0]).inspect
  )";
  TestRoot root;
  root.UseStagedRuntime();
  auto run = RunScript(root.Path(), script, {});
  ASSERT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "true\ntrue\n"
            R"([["class", "A", nil], ["module", "B::C", "D"], ["class", "E", "F::G"]])"
            "\n");
}

TEST(BootstrapRun, StagedProductPrintsItsSelfReport) {
  TemporaryFolder elsewhere;
  const fs::path trace = elsewhere.path() / "trace.txt";
  quorvane::testing::ChildOptions options;
  options.argv = {QUORVANE_PRODUCT_LAUNCHER, "--launcher-trace=" + trace.string()};
  options.env["SKELV_ROOT"] = std::nullopt;
  options.env["QUORVANE_AUDIO_NULL"] = "1";  // no sound card on test machines
  auto run = quorvane::testing::run_child(options, {}, quorvane::testing::Milliseconds(30000));
  ASSERT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.err, "");

  const std::vector<std::string> lines = SplitLines(run.out);
  ASSERT_GE(lines.size(), 5u) << run.out;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("Quorvane " QUORVANE_BUILD_ID
                                                    R"( \(built \d{4}-\d\d-\d\d \d\d:\d\d\))")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(platform: linux x64, Ruby 3\.\d+\.\d+ \(API 3\.\d+\.0\))")))
      << lines[1];
  EXPECT_EQ(lines[2], "root: " + fs::canonical(QUORVANE_STAGE_DIR).string());
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(embedded: \d+ application scripts, [1-9]\d* library )"
                                                    R"(scripts, \d+ resources, [1-9]\d* native extension keys)")))
      << lines[3];
  EXPECT_TRUE(std::regex_match(lines[4], std::regex("load order: skelv\\.rb, (.+, )?src/main\\.rb"))) << lines[4];
  // The probes call the native parts the way the application does.
  EXPECT_TRUE(std::regex_search(run.out, std::regex("\naudio: libquorvane_audio\\.so QA_GetVersion 0x[0-9A-F]{8}\n")))
      << run.out;
  EXPECT_NE(run.out.find("\nquorvane_spotify: abi 1, status loggedout\n"), std::string::npos) << run.out;
  EXPECT_TRUE(std::regex_search(run.out, std::regex("\nspeech bridge: protocol 1, [1-9]\\d* voices\n"))) << run.out;

  const std::string trace_text = ReadFile(trace);
  EXPECT_TRUE(std::regex_search(trace_text, std::regex(" before skelv\\.rb\n"))) << trace_text;
  EXPECT_TRUE(std::regex_search(trace_text, std::regex(" after skelv\\.rb\n"))) << trace_text;
}

// A stage that lacks a native part, or holds one that does not answer: the
// self-report says so in its lines and ends with a non-zero status naming it.
TEST(BootstrapRun, StagedProductNamesANativePartThatDoesNotAnswer) {
  struct PartCase {
    std::string library;  // of the runtime directory, left out or replaced by an empty file
    bool empty_file;
    std::string line;
    std::string error;
  };
  const PartCase cases[] = {
      {"libquorvane_audio.so", false, "audio: unavailable (", "self-report: not answering: audio\n"},
      {"libquorvane_spotify.so", true, "spotify: unavailable (", "self-report: not answering: spotify\n"},
  };
  const fs::path stage = fs::path(QUORVANE_STAGE_RUNTIME_DIR).parent_path().parent_path();
  for (const PartCase& c : cases) {
    SCOPED_TRACE(c.library);
    TestRoot root;
    for (const auto& entry : fs::directory_iterator(stage / "bin" / "linux-x64")) {
      if (entry.path().filename() != c.library) fs::create_symlink(entry.path(), root.RuntimeDir() / entry.path().filename());
    }
    if (c.empty_file) std::ofstream(root.RuntimeDir() / c.library);
    fs::create_directory_symlink(stage / "bin" / "ext", root.Path() / "bin" / "ext");

    auto run = root.Run(QUORVANE_PRODUCT_LAUNCHER, {}, {{"QUORVANE_AUDIO_NULL", "1"}});
    EXPECT_EQ(run.status.code, 1);
    EXPECT_EQ(run.err, c.error);
    EXPECT_NE(run.out.find("\n" + c.line), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nspeech bridge: protocol 1, "), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace quorvane::launcher::testing
