/*
 * Drives the script runtime through its lifetime: InitialiseRuntime with a fixed argument vector,
 * RequireEncodingDatabase, EvaluateProgram for the launcher's program, then CleanUpRuntime for the
 * exit code. When an evaluation fails, DescribeRubyError turns the pending exception into text. It
 * prefers full_message, then to_s, then a fallback with the raw value, and reads each one under
 * rb_protect when available. A failure that is an exit request is only traced; any other is logged
 * through ReportRubyError and shown by the platform. Record failures after ruby_init are
 * swallowed.
 */
#include "src/runtime_session.h"

#include <cstdio>
#include <cstring>

#include "src/file_system_error.h"
#include "src/launcher_options.h"
#include "src/launcher_records.h"
#include "src/path_text.h"
#include "src/quote_ruby_string.h"

namespace quorvane::launcher {
namespace {

namespace fs = std::filesystem;

// The runtime keeps argv and may write over it (setting $0), so the four texts lie
// one after another in writable memory, as a process's own arguments do.
char g_argument_text[] = "quorvane\0--disable-gems\0-e\0";
// The array's terminating NUL after "-e\0" forms the fourth text, an empty string, so argv is
// "quorvane", "--disable-gems", "-e", "".
constexpr int kArgumentCount = 4;
char* g_argument_vector[kArgumentCount + 1];

// Rebuilds argv from the fixed text on each call; the trailing null entry follows the argv
// convention.
void ResetRuntimeArguments(int& argc, char**& argv) {
  char* text = g_argument_text;
  for (int i = 0; i < kArgumentCount; ++i) {
    g_argument_vector[i] = text;
    text += std::strlen(text) + 1;
  }
  g_argument_vector[kArgumentCount] = nullptr;
  argc = kArgumentCount;
  argv = g_argument_vector;
}

// Runs `step` under rb_protect when the runtime has it; afterwards the pending
// exception is what it was before, so later steps still see the script's error.
// `step` must not own anything with a destructor: a raise leaves it by a long jump.
template <typename Step>
bool RunProtected(const RuntimeEntryTable& table, RubyValue pending, Step& step) {
  // Without rb_protect the step runs unprotected and is counted as succeeded.
  if (!table.rb_protect) {
    step();
    return true;
  }
  int state = 0;
  // A captureless lambda converts to the plain function pointer that rb_protect takes. The step's
  // address travels through the RubyValue argument and is cast back inside.
  table.rb_protect([](RubyValue data) -> RubyValue {
    (*reinterpret_cast<Step*>(data))();
    return kRubyNil;
  }, reinterpret_cast<RubyValue>(&step), &state);
  // A nonzero state means the step raised; restoring the earlier exception keeps the script's
  // error pending.
  if (state != 0 && table.rb_set_errinfo) table.rb_set_errinfo(pending);
  return state == 0;
}

using TextObjectMaker = RubyValue (*)(const RuntimeEntryTable&, RubyValue exception);

// The text of the string object that `make` builds from the exception, read under
// protection; empty on failure. The object stays in `step`, on this stack frame
// where the runtime's collector sees it, until its text is copied.
std::string ProtectedText(const RuntimeEntryTable& table, RubyValue pending, TextObjectMaker make) {
  struct Step {
    const RuntimeEntryTable* table;
    RubyValue exception;
    TextObjectMaker make;
    RubyValue text_object;
    const char* text;
    void operator()() {
      text_object = make(*table, exception);
      text = table->rb_string_value_cstr(&text_object);
    }
  } step{&table, pending, make, kRubyNil, nullptr};
  // Gives an empty result both when the step raised and when no text came back, and
  // DescribeRubyError then tries the next way.
  if (!RunProtected(table, pending, step) || step.text == nullptr) return {};
  return std::string(step.text);
}

RubyValue FullMessage(const RuntimeEntryTable& table, RubyValue exception) {
  // Calls exception.full_message with no arguments.
  return table.rb_funcallv(exception, table.rb_intern("full_message"), 0, nullptr);
}

RubyValue ObjectAsString(const RuntimeEntryTable& table, RubyValue exception) {
  return table.rb_obj_as_string(exception);
}

// The runtime-side log entry appends the time, then the class, message and backtrace of $!, or a
// fixed line when $! is unset. QuoteRubyString carries any path bytes into the literal, and the
// outer rescue drops every error.
std::string LogWriterProgram(const fs::path& log_path) {
  return "begin\n"
         "  File.open(" + QuoteRubyString(PathToUtf8(log_path)) + ", 'ab') do |file|\n"
         "    file.write(Time.now.to_s + \"\\n\")\n"
         "    if $!\n"
         "      file.write($!.class.name.to_s + ': ' + $!.message.to_s + \"\\n\" + Array($!.backtrace).join(\"\\n\"))\n"
         "    else\n"
         "      file.write('Ruby evaluation failed without $!')\n"
         "    end\n"
         "    file.write(\"\\n\")\n"
         "    file.flush\n"
         "  end\n"
         "rescue Exception\n"
         "end\n";
}

// Yields '1' when the pending exception is an exit request, '0' otherwise or when
// the test itself fails.
constexpr char kExitRequestTest[] =
    "begin\n"
    "  $!.is_a?(SystemExit) ? '1' : '0'\n"
    "rescue Exception\n"
    "  '0'\n"
    "end\n";

bool EndedByExitRequest(const RuntimeEntryTable& table) {
  // The answer is read through rb_string_value_cstr. Without it the test cannot run, so the
  // failure is reported as a real error.
  if (!table.rb_string_value_cstr) return false;
  int state = 0;
  RubyValue answer = table.rb_eval_string_protect(kExitRequestTest, &state);
  if (state != 0) return false;
  const char* text = table.rb_string_value_cstr(&answer);
  return text != nullptr && std::strcmp(text, "1") == 0;
}

}  // namespace

void InitialiseRuntime(const RuntimeEntryTable& table, void* stack_address) {
  int argc = 0;
  char** argv = nullptr;
  // ruby_sysinit receives pointers to argc and argv and may change them, so they are rebuilt for
  // ruby_options.
  ResetRuntimeArguments(argc, argv);
  AppendTrace("before ruby_sysinit");
  table.ruby_sysinit(&argc, &argv);
  AppendTrace("after ruby_sysinit");
  ResetRuntimeArguments(argc, argv);
  if (table.ruby_init_stack) table.ruby_init_stack(stack_address);
  AppendTrace("before ruby_init");
  table.ruby_init();
  // From here on the runtime must be cleaned up, whatever happens to a record.
  SwallowRecordFailures();
  AppendTrace("after ruby_init");
  AppendTrace("before ruby_options");
  // Without ruby_options, only the load path is set up.
  if (table.ruby_options) {
    table.ruby_options(argc, argv);
  } else {
    table.ruby_init_loadpath();
  }
  AppendTrace("after ruby_options");
}

void RequireEncodingDatabase(const RuntimeEntryTable& table, const fs::path& runtime_dir,
                             std::string_view runtime_source_folder) {
  // Nothing is required unless encdb.so exists, and transdb.so is added only when it is present
  // too. With runtime_source_folder "lib", the first require reads "./lib/enc/encdb.so".
  if (!PathExists(runtime_dir / "enc" / "encdb.so")) return;
  const std::string source_folder = "./" + std::string(runtime_source_folder) + "/";
  std::string program = "begin\n  require " + QuoteRubyString(source_folder + "enc/encdb.so") + "\n";
  if (PathExists(runtime_dir / "enc" / "trans" / "transdb.so")) {
    program += "  require " + QuoteRubyString(source_folder + "enc/trans/transdb.so") + "\n";
  }
  // Re-raising keeps the state nonzero, so the failure is reported below with a freshly taken
  // description.
  program += "rescue Exception\n  raise\nend\n";

  AppendTrace("before RequireEncodingDatabase");
  int state = 0;
  table.rb_eval_string_protect(program.c_str(), &state);
  AppendTrace("after RequireEncodingDatabase state=" + std::to_string(state));
  if (state != 0) ReportRubyError(table, "");
}

std::string DescribeRubyError(const RuntimeEntryTable& table) {
  if (!table.rb_errinfo) return "Ruby evaluation failed without rb_errinfo";
  const RubyValue exception = table.rb_errinfo();
  char fallback[96];
  // nil is 8, so a pending nil prints as "rb_errinfo=0x8", and false prints as "0x0".
  std::snprintf(fallback, sizeof fallback, "Ruby evaluation failed; rb_errinfo=0x%llx",
                static_cast<unsigned long long>(exception));
  if (exception == kRubyFalse || exception == kRubyNil) return fallback;

  // Each way needs its own entry points, and an empty text falls through to the next way.
  if (table.rb_intern && table.rb_funcallv && table.rb_string_value_cstr) {
    std::string text = ProtectedText(table, exception, &FullMessage);
    if (!text.empty()) return text;
  }
  if (table.rb_obj_as_string && table.rb_string_value_cstr) {
    std::string text = ProtectedText(table, exception, &ObjectAsString);
    if (!text.empty()) return text;
  }
  return fallback;
}

void ReportRubyError(const RuntimeEntryTable& table, const std::string& description) {
  const fs::path& log_path = CurrentLauncherOptions().log_path;
  // Without a log file nothing is written, not even the description.
  if (log_path.empty()) return;
  AppendLauncherLog(description.empty() ? DescribeRubyError(table) : description);
  int ignored = 0;
  // A second, runtime-written entry follows the launcher's own record; its state is ignored.
  table.rb_eval_string_protect(LogWriterProgram(log_path).c_str(), &ignored);
}

EvaluationOutcome EvaluateProgram(Platform& platform, const RuntimeEntryTable& table, const std::string& program) {
  EvaluationOutcome outcome;
  AppendTrace("before rb_eval_string_protect");
  table.rb_eval_string_protect(program.c_str(), &outcome.state);
  AppendTrace("after rb_eval_string_protect state=" + std::to_string(outcome.state));
  if (outcome.state == 0) return outcome;

  // The description is taken first, before EndedByExitRequest runs another evaluation.
  const std::string description = DescribeRubyError(table);
  // An exit request gets neither a log entry nor an error dialog.
  if (EndedByExitRequest(table)) {
    outcome.ended_by_exit_request = true;
    AppendTrace("Ruby evaluation ended with SystemExit");
    return outcome;
  }
  ReportRubyError(table, description);
  platform.ShowError(description);
  return outcome;
}

int CleanUpRuntime(const RuntimeEntryTable& table, const EvaluationOutcome& outcome) {
  // The evaluation state is passed on to ruby_cleanup.
  const int cleanup_result = table.ruby_cleanup(outcome.state);
  AppendTrace("after ruby_cleanup cleanup=" + std::to_string(cleanup_result));
  return ExitCodeAfterCleanup(cleanup_result, outcome);
}

int ExitCodeAfterCleanup(int cleanup_result, const EvaluationOutcome& outcome) {
  // With an exit request and cleanup 3, the result is 3. Otherwise, state 6 with cleanup 0 gives
  // 6, cleanup 1 gives 1, and state 0 with cleanup 0 gives 0.
  if (outcome.ended_by_exit_request) return cleanup_result;
  return cleanup_result != 0 ? cleanup_result : outcome.state;
}

}  // namespace quorvane::launcher
