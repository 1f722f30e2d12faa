// The anchor of the round-trip benchmark: answers every 8-byte message on standard
// input with 20 bytes on standard output (the sizes of a STATUS request and its answer).
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace {

bool transfer(int fd, char* buffer, std::size_t size, bool reading) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = reading ? ::read(fd, buffer + done, size - done)
                        : ::write(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main() {
  char request[8];
  char response[20] = {};
  while (transfer(STDIN_FILENO, request, sizeof request, true) &&
         transfer(STDOUT_FILENO, response, sizeof response, false)) {
  }
  return 0;
}
