/*
 * Reads thread names from the /proc/self/task/<id>/comm files, counts threads with an exact name,
 * and polls that count every 5 ms for up to 2 s.
 */
#include "engine/testkit/thread_names.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>

namespace qs::testkit {

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  std::error_code error;
  // The error_code overload keeps a missing directory from throwing: the loop sees no entries and
  // the list is empty.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // A thread that ended between listing and reading gives no line and is skipped.
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

int threads_named(const std::string& name) {
  const std::vector<std::string> names = thread_names();
  return static_cast<int>(std::count(names.begin(), names.end(), name));
}

int await_threads_named(const std::string& name, int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int seen = threads_named(name);
  // Stops only on an exact count, so it also waits for extra threads to leave.
  while (seen != count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    seen = threads_named(name);
  }
  return seen;
}

}  // namespace qs::testkit
