// Locates the files that tests of this folder read from testdata/.
#pragma once

#include <filesystem>
#include <string>

namespace qs::test_data {

inline std::filesystem::path session_test_data(const std::string& name) {
  return std::filesystem::path(__FILE__).parent_path() / "testdata" / name;
}

}  // namespace qs::test_data
