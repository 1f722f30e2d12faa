// Paths as UTF-8 texts and back: every text the launcher writes or hands over is UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::launcher {

inline std::string PathToUtf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

inline std::filesystem::path Utf8ToPath(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace quorvane::launcher
