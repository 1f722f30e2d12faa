/*
 * Starts a child with posix_spawn, its standard streams on three close-on-exec pipes whose parent
 * ends this object keeps. pump polls both output pipes and is shared by read_stdout,
 * read_all_stdout and wait. Stdout collects in out_ until it is handed out, while stderr collects
 * whole in err_. wait drains the pipes, polls waitpid and kills the child at the deadline. It
 * caches the status, which the destructor checks before killing and reaping a child that was never
 * waited for. run_child chains start, write_stdin, close_stdin and wait.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

// The parent's environment, copied into the child's apart from the variables named in the changes.
extern char** environ;

namespace quorvane::testing {
namespace {

void close_fd(int& fd) {
  // Resetting to -1 makes a second close harmless; any negative descriptor counts as closed.
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::vector<std::string> build_environment(const ChildOptions& options) {
  std::map<std::string, std::optional<std::string>> changes = options.env;
  // try_emplace adds the removal only when the caller has not named the variable, so an explicit
  // RUBYOPT value still wins.
  changes.try_emplace("RUBYOPT", std::nullopt);
  changes.try_emplace("RUBYLIB", std::nullopt);
  std::vector<std::string> result;
  // Example: with a parent of PATH and RUBYOPT=-w and changes {EXTRA: x}, the result is PATH then
  // EXTRA=x. Parent entries stay in their order, and set values follow in name order.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    // An entry without '=' uses its whole text as the name.
    std::string name = text.substr(0, text.find('='));
    if (changes.count(name) == 0) result.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) result.push_back(name + "=" + *value);
  }
  return result;
}

ExitStatus decode_status(int raw) {
  ExitStatus status;
  // A raw status that is neither an exit nor a signal decodes as exited false, code -1 and signal
  // 0.
  if (WIFEXITED(raw)) {
    status.exited = true;
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
  }
  return status;
}

}  // namespace

ChildProcess::~ChildProcess() {
  close_fd(in_);
  close_fd(out_fd_);
  close_fd(err_fd_);
  // A child is killed and reaped only if one was started and no status has been recorded; the
  // pipes are closed first.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
  }
}

bool ChildProcess::start(const ChildOptions& options) {
  // A closed child's pipe must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies on 0, 1 and 2 do not carry close-on-exec, so only the standard streams reach the
  // child while the original pipe descriptors close at exec.
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (!options.working_dir.empty()) {
    // The child changes directory before exec, so a relative argv[0] is resolved from working_dir.
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
  }
  std::vector<std::string> env_text = build_environment(options);
  std::vector<char*> argv, envp;
  // argv points into the caller's strings, which outlive the posix_spawn call below.
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child starts with default signal dispositions (SIGPIPE included).
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Without this flag the default set is not applied, and the SIGPIPE ignored above would pass to
  // the child through exec.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  // An empty argv is reported as EINVAL without spawning anything.
  int rc = options.argv.empty()
               ? EINVAL
               : ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The child's pipe ends were closed above, so reads here see end-of-file once the child closes
  // its output, and the child's reads end when close_stdin runs.
  in_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  // On failure no pid is kept, so neither wait nor the destructor touches a process.
  if (rc != 0) {
    error_ = std::string("posix_spawn: ") + std::strerror(rc);
    pid_ = -1;
    close_fd(in_);
    close_fd(out_fd_);
    close_fd(err_fd_);
    return false;
  }
  return true;
}

bool ChildProcess::write_stdin(std::string_view bytes) {
  while (!bytes.empty()) {
    // With SIGPIPE ignored, writing to a child that has closed its input fails with EPIPE and
    // returns false instead of ending the test.
    if (in_ < 0) return false;
    ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Writes can be partial: the loop resumes from the first unwritten byte.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void ChildProcess::close_stdin() { close_fd(in_); }

void ChildProcess::close_stdout() {
  // Buffered but unread output is dropped as well.
  close_fd(out_fd_);
  out_.clear();
}

// Reads from both output pipes until `want_out` bytes of stdout are buffered,
// both pipes are closed, or the deadline passes.
void ChildProcess::pump(Clock::time_point deadline, size_t want_out) {
  char buffer[65536];
  while (out_.size() < want_out && (out_fd_ >= 0 || err_fd_ >= 0)) {
    // The time left is recomputed on every pass, so several reads together never overrun the
    // deadline.
    auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    pollfd fds[2];
    nfds_t count = 0;
    if (out_fd_ >= 0) fds[count++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[count++] = {err_fd_, POLLIN, 0};
    int ready = ::poll(fds, count, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    // A timeout or a poll error returns with whatever has been buffered so far.
    if (ready <= 0) return;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      bool is_out = fds[i].fd == out_fd_;
      // End-of-file or a read error closes that pipe; once both are closed the loop ends.
      if (n <= 0) {
        close_fd(is_out ? out_fd_ : err_fd_);
      } else {
        (is_out ? out_ : err_).append(buffer, static_cast<size_t>(n));
      }
    }
  }
}

std::string ChildProcess::read_stdout(size_t n, Milliseconds timeout) {
  pump(Clock::now() + timeout, n);
  // With "got abc\nmore" buffered, asking for 8 returns "got abc\n" and keeps "more" for later.
  std::string result = out_.substr(0, std::min(n, out_.size()));
  out_.erase(0, result.size());
  return result;
}

std::string ChildProcess::read_all_stdout(Milliseconds timeout) {
  pump(Clock::now() + timeout, SIZE_MAX);
  return std::exchange(out_, std::string());
}

ExitStatus ChildProcess::wait(Milliseconds timeout) {
  // The status is cached, so later calls return the same result without touching the pid again.
  if (status_) return *status_;
  if (pid_ <= 0) return ExitStatus{};
  auto deadline = Clock::now() + timeout;
  // Draining first lets a child blocked on a full pipe finish. pump returns once both pipes have
  // closed or the deadline passes.
  pump(deadline, SIZE_MAX);
  while (true) {
    int raw = 0;
    pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = decode_status(raw);
      break;
    }
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &raw, 0);
      // A child killed here decodes as ended by SIGKILL and is also marked timed out.
      ExitStatus status = decode_status(raw);
      status.timed_out = true;
      status_ = status;
      break;
    }
    ::usleep(2000);
  }
  // Whatever is still buffered in the pipes after the end.
  pump(Clock::now() + Milliseconds(200), SIZE_MAX);
  return *status_;
}

ChildResult run_child(const ChildOptions& options, std::string_view input, Milliseconds timeout) {
  ChildResult result;
  auto started = Clock::now();
  ChildProcess child;
  if (!child.start(options)) {
    result.err = child.error();
    return result;
  }
  child.write_stdin(input);
  child.close_stdin();
  result.status = child.wait(timeout);
  result.out = child.captured_stdout();
  result.err = child.captured_stderr();
  // elapsed includes starting the child and writing its input.
  result.elapsed = std::chrono::duration_cast<Milliseconds>(Clock::now() - started);
  return result;
}

}  // namespace quorvane::testing
