// Runs a program as a child process with its standard streams on pipes, for tests.
// Every wait is bounded by a deadline; nothing here waits forever.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::testing {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

struct ChildOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  // Environment changes over the parent's: a value sets, nullopt removes.
  // RUBYOPT and RUBYLIB are always removed: they change how a hosted runtime starts.
  std::map<std::string, std::optional<std::string>> env;
  std::string working_dir;  // empty: the parent's
};

struct ExitStatus {
  bool exited = false;   // ended by exit(); then `code` holds the exit code
  int code = -1;
  int signal = 0;        // ended by this signal
  bool timed_out = false;  // still running at the deadline (then killed)
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // kills a child still running

  // Starts the child; false with `error()` set when it cannot be started.
  bool start(const ChildOptions& options);
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }

  // Writes all bytes to the child's standard input; false when the pipe is closed.
  bool write_stdin(std::string_view bytes);
  void close_stdin();
  // Closes our end of the child's standard output: its next write fails (EPIPE).
  void close_stdout();

  // Reads exactly n bytes of standard output before the deadline; fewer when the
  // child closes its output or the deadline passes.
  std::string read_stdout(size_t n, Milliseconds timeout);
  // Everything written to standard output / error until the child closes them
  // or the deadline passes.
  std::string read_all_stdout(Milliseconds timeout);

  // Waits for the end, draining both output pipes meanwhile; kills the child at the deadline.
  ExitStatus wait(Milliseconds timeout);
  const std::string& captured_stdout() const { return out_; }
  const std::string& captured_stderr() const { return err_; }

 private:
  void pump(Clock::time_point deadline, size_t want_out);
  pid_t pid_ = -1;
  int in_ = -1, out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;  // bytes read but not yet handed out (out_) / all of stderr
  std::string error_;
  std::optional<ExitStatus> status_;
};

struct ChildResult {
  ExitStatus status;
  std::string out, err;
  Milliseconds elapsed{0};
};

// Starts the child, writes `input` to it, closes its input and waits for its end.
ChildResult run_child(const ChildOptions& options, std::string_view input = {},
                      Milliseconds timeout = Milliseconds(30000));

}  // namespace quorvane::testing
