/*
 * Generates the Ruby text that opens the start-up program: a "begin", then one assignment a line
 * that places the launcher's paths, build facts, options and arguments into ENV and constants.
 * Every string value goes through QuoteRubyString, so any path or argument ends up as a literal,
 * never as code. BuildBootstrapScript appends the two compiled-in texts to that head, and the tail
 * closes the head's open "begin". BuiltBootstrapFacts takes the platform's values plus the build
 * id and time fixed at compile time.
 */
#include "bootstrap/bootstrap_program.h"

#include "bootstrap/bootstrap_texts.h"
#include "platform/platform.h"
#include "src/launcher_main.h"
#include "src/path_text.h"
#include "src/quote_ruby_string.h"

namespace quorvane::launcher {
namespace {

// Native extensions end in ".so" on every platform of the runtime, Windows included.
constexpr std::string_view kNativeExtension = ".so";

void AppendLine(std::string& program, std::string_view line) {
  program += line;
  program += '\n';
}

// An empty path, as an unset option, is written as Ruby nil rather than a quoted empty string.
std::string QuotedPathOrNil(const std::filesystem::path& path) {
  return path.empty() ? std::string("nil") : QuoteRubyString(PathToUtf8(path));
}

}  // namespace

BootstrapFacts BuiltBootstrapFacts() {
  const PlatformValues& values = SystemPlatform().Values();
  return BootstrapFacts{
      .arch = values.arch_name,
      .platform = values.platform_name,
      .jit_supported = kJitSupported,
      .runtime_source_dir = values.runtime_source_folder,
      .native_ext = kNativeExtension,
      .ruby_api_version = values.runtime_api_version,
      .build_id = QUORVANE_BUILD_ID,
      .build_time = QUORVANE_BUILD_TIME,
  };
}

std::string BuildBootstrapHead(const std::filesystem::path& root, const std::filesystem::path& runtime_dir,
                               const std::vector<std::string>& arguments, const LauncherOptions& options,
                               const BootstrapFacts& facts) {
  // Quoted once and reused on three lines: RUNTIME_DIR, RUBY_ROOT and inside GEM_HOME.
  const std::string quoted_runtime_dir = QuoteRubyString(PathToUtf8(runtime_dir));
  const std::string quoted_api_version = QuoteRubyString(facts.ruby_api_version);

  std::string argument_list = "[";
  // Starts at index 1 so the program path is left out; with zero or one element the loop never
  // runs and the list is "[]". For {"/srv/x", "a", "b"} it writes ["a", "b"].
  for (size_t i = 1; i < arguments.size(); ++i) {
    if (i > 1) argument_list += ", ";
    argument_list += QuoteRubyString(arguments[i]);
  }
  argument_list += "]";

  std::string program;
  // The "begin" stays open; the tail's rescue clause closes it, so the head alone is not a
  // complete program.
  AppendLine(program, "begin");
  AppendLine(program, "ENV['SKELV_ROOT'] = " + QuoteRubyString(PathToUtf8(root)));
  AppendLine(program, "ENV['SKELV_LAUNCHER_ARCH'] = " + QuoteRubyString(facts.arch));
  AppendLine(program, "ENV['SKELV_LAUNCHER_PLATFORM'] = " + QuoteRubyString(facts.platform));
  AppendLine(program, "ENV['SKELV_LAUNCHER_YJIT_SUPPORTED'] = " + QuoteRubyString(facts.jit_supported ? "1" : "0"));
  AppendLine(program, "ENV['SKELV_LAUNCHER_RUNTIME_DIR'] = " + quoted_runtime_dir);
  AppendLine(program, "ENV['SKELV_LAUNCHER_RUNTIME_SOURCE_DIR'] = " + QuoteRubyString(facts.runtime_source_dir));
  AppendLine(program, "ENV['SKELV_LAUNCHER_NATIVE_EXT'] = " + QuoteRubyString(facts.native_ext));
  AppendLine(program, "ENV['SKELV_RUBY_API_VERSION'] = " + quoted_api_version);
  AppendLine(program, "ENV['SKELV_RUBY_ROOT'] = " + quoted_runtime_dir);
  // Ruby joins the path at run time: runtime "/srv/bin/linux-x64" with API "3.1.0" gives
  // /srv/bin/linux-x64/lib/ruby/gems/3.1.0.
  AppendLine(program, "ENV['GEM_HOME'] = File.join(" + quoted_runtime_dir + ", 'lib', 'ruby', 'gems', " +
                          quoted_api_version + ")");
  AppendLine(program, "ENV['GEM_PATH'] = ENV['GEM_HOME']");
  // dup gives a mutable copy of each literal before force_encoding relabels its bytes as UTF-8.
  AppendLine(program, "SKELV_LAUNCHER_ARGV = " + argument_list + ".map { |arg| arg.dup.force_encoding('UTF-8') }");
  AppendLine(program, "SKELV_LAUNCHER_BUILD_ID = " + QuoteRubyString(facts.build_id));
  // Written bare, not quoted, so the script sees an Integer.
  AppendLine(program, "SKELV_LAUNCHER_BUILD_DATE = " + std::to_string(facts.build_time));
  AppendLine(program, "SKELV_LAUNCHER_LOG_PATH = " + QuotedPathOrNil(options.log_path));
  AppendLine(program, "SKELV_LAUNCHER_TRACE_PATH = " + QuotedPathOrNil(options.trace_path));
  // Only the exact value '0' keeps warnings on; an unset variable silences them too.
  AppendLine(program, "$VERBOSE = nil if ENV['SKELV_LAUNCHER_SILENCE_WARNINGS'] != '0'");
  return program;
}

std::string BuildBootstrapScript(const std::filesystem::path& root, const std::filesystem::path& runtime_dir,
                                 const std::vector<std::string>& arguments) {
  // Uses the stored launcher options and this build's facts; the test builds the same head with
  // the same two calls.
  std::string program =
      BuildBootstrapHead(root, runtime_dir, arguments, CurrentLauncherOptions(), BuiltBootstrapFacts());
  // Order matters: the loader comes before the tail, whose rescue clause must come last to close
  // the head's "begin".
  program += EmbeddedCodeLoaderText();
  program += StartupTailText();
  return program;
}

}  // namespace quorvane::launcher
