// QuorvaneSapiBridge64 on Linux: eSpeak NG voices over the bridge protocol.
#include <fcntl.h>
#include <unistd.h>

#include "core/bridge_main.h"
#include "platform/linux/espeak_voice_layer.h"
#include "platform/linux/standard_streams.h"

int main() {
  using namespace quorvane::bridge;
  // Nothing may reach standard error (sound libraries like to report a missing
  // device there): it is pointed at /dev/null. A descriptor below 2 means the
  // standard streams were not open.
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd == STDIN_FILENO || null_fd == STDOUT_FILENO) return kExitStreamsUnavailable;
  if (null_fd > STDERR_FILENO) {
    ::dup2(null_fd, STDERR_FILENO);
    ::close(null_fd);
  } else if (null_fd == STDERR_FILENO) {
    ::fcntl(STDERR_FILENO, F_SETFD, 0);
  }
  EspeakSpeechEngine engine;
  return RunBridgeOnStandardStreams(engine);
}
