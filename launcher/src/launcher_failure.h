// The one way every launcher step reports that start-up cannot go on.
#pragma once

#include <exception>
#include <string>

namespace quorvane::launcher {

// A start-up failure: carries one UTF-8 text. The entry handler logs it, shows it
// and ends the process with exit code 1; no step reports it on its own.
class LauncherFailure : public std::exception {
 public:
  explicit LauncherFailure(std::string text) : text_(std::move(text)) {}
  const std::string& Text() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

}  // namespace quorvane::launcher
