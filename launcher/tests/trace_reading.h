// Reading back what a launcher run wrote: whole files, lines, trace texts.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane::launcher::testing {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The texts of a trace file's records, without time stamp and elapsed time.
inline std::vector<std::string> TraceTexts(const std::filesystem::path& trace) {
  std::vector<std::string> texts;
  for (const std::string& line : SplitLines(ReadFile(trace))) {
    const size_t ms = line.find("ms ");
    texts.push_back(ms == std::string::npos ? line : line.substr(ms + 3));
  }
  return texts;
}

}  // namespace quorvane::launcher::testing
