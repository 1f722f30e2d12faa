// The names of the process's threads, as the system shows them.
#pragma once

#include <string>
#include <vector>

namespace qs::testkit {

std::vector<std::string> thread_names();
// How many threads carry exactly `name`.
int threads_named(const std::string& name);
// Waits until exactly `count` threads carry `name` (threads name themselves
// once they run, and leave the list a moment after they ended), at most 2 s;
// the count last seen.
int await_threads_named(const std::string& name, int count);

}  // namespace qs::testkit
