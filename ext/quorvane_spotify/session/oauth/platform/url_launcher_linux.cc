/*
 * Opens a URL on Linux by spawning xdg-open with the URL as its only argument and waiting for that
 * process to exit; a failed spawn is ignored without a report.
 */
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>

#include "session/oauth/url_launcher.h"

extern char** environ;

namespace qs::oauth {

void run_url_opener(const std::string& program, const std::string& url) {
  // Copied because posix_spawnp takes the arguments as non-const char pointers.
  std::string program_argument = program;
  std::string url_argument = url;
  char* const arguments[] = {program_argument.data(), url_argument.data(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, arguments, environ) != 0) return;
  int status = 0;
  // Retries the wait only when a signal interrupted it, so the child is reaped; any other wait
  // error ends the loop.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

void open_url_in_browser(const std::string& url) { run_url_opener("xdg-open", url); }

}  // namespace qs::oauth
