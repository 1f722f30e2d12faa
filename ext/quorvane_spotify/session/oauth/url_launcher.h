// Opening a URL in the user's default browser. The URL goes to the system's
// opener as one argument, never through a shell; failures are ignored, as the
// sign-in also prints the URL for the user.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qs::oauth {

using UrlLauncher = std::function<void(const std::string& url)>;

// Linux: runs "xdg-open <url>" and waits for it; Windows: ShellExecuteW.
void open_url_in_browser(const std::string& url);

#ifndef _WIN32
// Runs `program` (looked up in PATH) with the one argument `url` and waits for it.
void run_url_opener(const std::string& program, const std::string& url);
#endif

}  // namespace qs::oauth
