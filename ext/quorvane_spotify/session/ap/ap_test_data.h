// Test data of this folder's tests: files under testdata/ and hex fixtures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qs::test_data {

// QS_AP_TESTDATA_DIR comes from the build: __FILE__ need not be an absolute
// path (a compiler cache or a prefix map may shorten it).
inline std::filesystem::path session_test_data(const std::string& name) {
  return std::filesystem::path(QS_AP_TESTDATA_DIR) / name;
}

inline std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The Shannon known-answer vectors, read once.
inline const nlohmann::json& shannon_vectors() {
  static const nlohmann::json* parsed = [] {
    std::ifstream in(session_test_data("shannon-vectors.json"));
    return new nlohmann::json(nlohmann::json::parse(in));
  }();
  return *parsed;
}

}  // namespace qs::test_data
