// Driving the loaded script runtime: initialisation, the encoding database, the
// evaluation of the start-up program, error description and report, clean-up.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "src/runtime_entry_table.h"

namespace quorvane::launcher {

// ruby_sysinit, ruby_init_stack(stack_address), ruby_init and ruby_options (or
// ruby_init_loadpath without it), with their trace records. The runtime arguments
// are "quorvane", "--disable-gems", "-e", "" in writable memory that lives until
// the process ends.
void InitialiseRuntime(const RuntimeEntryTable& table, void* stack_address);

// Requires enc/encdb (and enc/trans/transdb when present) of the runtime directory
// through `runtime_source_folder` relative to the current directory; nothing at
// all when encdb is missing. A failure is reported and start-up goes on.
void RequireEncodingDatabase(const RuntimeEntryTable& table, const std::filesystem::path& runtime_dir,
                             std::string_view runtime_source_folder);

// Text of the pending script error, with the fallbacks of a runtime that lacks
// entry points or whose exception cannot be described.
std::string DescribeRubyError(const RuntimeEntryTable& table);

// Appends the error to the launcher log (when its path is set): the description
// (DescribeRubyError when empty), then a record written by the runtime itself.
void ReportRubyError(const RuntimeEntryTable& table, const std::string& description);

struct EvaluationOutcome {
  int state = 0;                    // of rb_eval_string_protect; 0 when the program ran to its end
  bool ended_by_exit_request = false;  // the program raised SystemExit
};

// Evaluates the start-up program; a script error is described, reported and shown.
EvaluationOutcome EvaluateProgram(Platform& platform, const RuntimeEntryTable& table, const std::string& program);

// ruby_cleanup with the evaluation state, its trace record and the exit code.
int CleanUpRuntime(const RuntimeEntryTable& table, const EvaluationOutcome& outcome);

// The process exit code: ruby_cleanup's result for an exit request (so `exit`
// gives 0), else that result when non-zero, else the evaluation state.
int ExitCodeAfterCleanup(int cleanup_result, const EvaluationOutcome& outcome);

}  // namespace quorvane::launcher
