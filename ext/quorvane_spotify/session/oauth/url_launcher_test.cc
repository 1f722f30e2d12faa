/*
 * Tests `run_url_opener` with a shell script written as the opener. The script records how many
 * arguments it got and the first one, which shows that a URL full of blanks, ';' and '&' arrives
 * whole, without a shell reading it.
 */
#include "session/oauth/url_launcher.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "temporary_folder.h"

namespace qs::oauth {
namespace {

TEST(UrlLauncher, UrlReachesTheOpenerAsOneArgumentWithoutAShell) {
  const quorvane::testing::TemporaryFolder folder;
  const std::string record = (folder.path() / "record").string();
  const std::string opener = (folder.path() / "opener").string();
  {
    std::ofstream script(opener);
    // The record file gets "$#" and "$1" on separate lines, so a URL passed as one argument leaves
    // exactly "1\n<url>\n".
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << record << "'\n";
  }
  ASSERT_EQ(::chmod(opener.c_str(), 0700), 0);

  // A shell would split at the blank, run "touch" after ";" and fork at "&".
  const std::string url = "https://accounts.test/authorize?a=1&b=%20x y;touch " + record + ".shell";
  run_url_opener(opener, url);

  std::ifstream recorded(record);
  std::stringstream text;
  text << recorded.rdbuf();
  EXPECT_EQ(text.str(), "1\n" + url + "\n");
  // The ".shell" file would exist only if a shell had run the "touch" after ';'.
  EXPECT_FALSE(std::ifstream(record + ".shell").good());
}

TEST(UrlLauncher, MissingOpenerIsIgnored) {
  // The test passes by returning: an opener not found on PATH must not throw or end the process.
  run_url_opener("quorvane-no-such-opener", "https://accounts.test/");
}

}  // namespace
}  // namespace qs::oauth
#endif
