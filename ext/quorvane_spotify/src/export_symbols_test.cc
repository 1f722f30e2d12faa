/*
 * Runs nm over the built shared library and compares its defined dynamic symbols with the export
 * table, so any added, removed or stray name fails the test. Both lists are sorted before the
 * comparison, so the order of the table does not matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

// Everything the host may bind, and nothing else.
const std::vector<std::string> kExports = {
    "qs_abi_version",  "qs_album",           "qs_artist",          "qs_cache_dir",
    "qs_cancel_login", "qs_control",         "qs_credentials",     "qs_credentials_serial",
    "qs_free_string",  "qs_has_login",       "qs_init",            "qs_library",
    "qs_login",        "qs_logout",          "qs_now_playing",     "qs_open",
    "qs_playlist_tracks", "qs_playlists",    "qs_read_pcm",        "qs_search",
    "qs_search_typed", "qs_set_credentials", "qs_set_login_page",  "qs_show",
    "qs_status",       "qs_stream_close",    "qs_stream_finished", "qs_stream_get",
    "qs_take_login_url", "qs_test_gate",     "qs_test_shapes",     "qs_test_stream",
    "qs_track_radio",
};

TEST(QsSymbols, SharedLibraryExportsExactlyTheQsNames) {
  // Checks the size of the table itself, so a name lost while editing it fails here before the
  // symbol comparison.
  ASSERT_EQ(kExports.size(), 33u);
  quorvane::testing::ChildOptions options;
  // -D lists the dynamic symbol table, and --defined-only drops the symbols the library imports,
  // leaving only those it defines.
  options.argv = {QS_NM, "-D", "--defined-only", QS_SHARED_LIBRARY};
  const auto result = quorvane::testing::run_child(options);
  ASSERT_TRUE(result.status.exited && result.status.code == 0) << result.err;

  std::vector<std::string> names;
  std::istringstream lines(result.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type >> name;
    // A three-field line gives the name third. A two-field line leaves the name in type, so it is
    // moved over.
    if (name.empty()) name = type;  // absolute symbols print no address
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  auto expected = kExports;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected) << result.out;
}

}  // namespace
