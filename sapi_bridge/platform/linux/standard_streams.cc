/*
 * Runs the bridge on a Linux process's standard input and output, using a descriptor channel and a
 * monotonic clock shared with BridgeMain, and returns BridgeMain's exit code.
 */
#include "platform/linux/standard_streams.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "core/bridge_main.h"
#include "platform/linux/fd_byte_channel.h"

namespace quorvane::bridge {

int RunBridgeOnStandardStreams(SpeechEngine& engine) {
  const int input_mode = ::fcntl(STDIN_FILENO, F_GETFL);
  const int output_mode = ::fcntl(STDOUT_FILENO, F_GETFL);
  // O_RDWR passes both checks; only a write-only input or a read-only output is refused.
  if (input_mode < 0 || output_mode < 0 || (input_mode & O_ACCMODE) == O_WRONLY ||
      (output_mode & O_ACCMODE) == O_RDONLY) {
    return kExitStreamsUnavailable;
  }
  ::signal(SIGPIPE, SIG_IGN);
  MonotonicClock clock;
  FdByteChannel channel(STDIN_FILENO, STDOUT_FILENO, clock);
  return BridgeMain(channel, clock, engine);
}

}  // namespace quorvane::bridge
