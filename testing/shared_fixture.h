// Test inputs that are slow to make (encoded audio, say), made once for a CTest
// run and shared by that run's processes: CTest runs every test case in a
// process of its own, and each would otherwise make them again.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quorvane::testing {

// The folder holding the files `make` writes for `name`, or nothing when `make`
// fails (returns false; a later process tries again). Under CTest,
// QUORVANE_SHARED_FIXTURES names a folder the run starts empty: the first
// process to ask makes the files there while the others wait, then every
// process reads them. Without it each process makes its own, in a temporary
// folder removed at exit.
std::optional<std::filesystem::path> shared_fixture(
    const std::string& name, const std::function<bool(const std::filesystem::path& folder)>& make);

}  // namespace quorvane::testing
