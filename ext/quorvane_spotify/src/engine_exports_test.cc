// The engine as the host meets it: which exports start it, what they answer
// while nobody is logged in, and what the log then holds. Each case runs in a
// process of its own, so each starts without an engine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "src/exports_test_support.h"

namespace {

using qs::testkit::take;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

int threads_named_like_the_engine() {
  int count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "quorvane-spotif") ++count;
  }
  return count;
}

// A thread the engine starts carries the engine's name until it names itself,
// so the count is read once it has settled on `expected` (or after 2 s).
int engine_threads(int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int seen = threads_named_like_the_engine();
  while (seen != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    seen = threads_named_like_the_engine();
  }
  return seen;
}

// A fresh log file for this process, installed with qs_init.
fs::path install_log() {
  const fs::path path = fs::path(testing::TempDir()) / ("qs-exports-" + std::to_string(getpid()) + ".log");
  fs::remove(path);
  QS(qs_init)(nullptr, path.c_str());
  return path;
}

Lines read_lines(const fs::path& path) {
  Lines lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(QsEngine, ExportsThatDoNotNeedItStartNoEngine) {
  const fs::path log = install_log();
  EXPECT_EQ(QS(qs_abi_version)(), 1);
  take(QS(qs_cache_dir)());
  QS(qs_free_string)(nullptr);
  EXPECT_EQ(QS(qs_has_login)(), 0);
  EXPECT_EQ(take(QS(qs_credentials)()), "");
  EXPECT_EQ(QS(qs_credentials_serial)(), 0);
  EXPECT_EQ(QS(qs_set_credentials)(" "), 1);
  QS(qs_set_login_page)("<p>page</p>");
  QS(qs_cancel_login)();
  EXPECT_EQ(take(QS(qs_take_login_url)()), std::nullopt);
  const int64_t handle = QS(qs_test_stream)(4, 1);
  float buffer[8];
  EXPECT_EQ(QS(qs_read_pcm)(handle, buffer, 4), 4);
  EXPECT_EQ(QS(qs_stream_finished)(handle), 1);
  QS(qs_test_gate)(handle, 1);
  QS(qs_stream_close)(handle);
  take(QS(qs_test_shapes)());
  EXPECT_EQ(engine_threads(0), 0);
  EXPECT_TRUE(read_lines(log).empty());
}

TEST(QsEngine, SixteenConcurrentFirstCallersStartOneEngine) {
  std::vector<std::future<std::optional<std::string>>> callers;
  for (int i = 0; i < 16; ++i) {
    callers.push_back(std::async(std::launch::async, [] { return take(QS(qs_status)()); }));
  }
  for (auto& caller : callers) EXPECT_EQ(caller.get(), "loggedout");
  EXPECT_EQ(engine_threads(1), 1);
}

struct LoggedOutCase {
  const char* label;
  std::function<std::optional<std::string>()> call;
  const char* empty;
};

const LoggedOutCase kLoggedOutCases[] = {
    {"Search", [] { return take(QS(qs_search)("words", 0)); }, "[]"},
    {"Search", [] { return take(QS(qs_search_typed)("words", 0)); }, "[]"},
    {"Library", [] { return take(QS(qs_library)(0)); }, "[]"},
    {"Playlists", [] { return take(QS(qs_playlists)(0)); }, "[]"},
    {"Playlist tracks", [] { return take(QS(qs_playlist_tracks)("spotify:playlist:x", 0)); }, "[]"},
    {"Song radio", [] { return take(QS(qs_track_radio)("spotify:track:x", 0)); }, "[]"},
    {"Audiobook/podcast", [] { return take(QS(qs_show)("spotify:show:x", 0)); }, "null"},
    {"Artist", [] { return take(QS(qs_artist)("spotify:artist:x", 0)); }, "null"},
    {"Album", [] { return take(QS(qs_album)("spotify:album:x", 0)); }, "null"},
};

TEST(QsEngine, QueriesLoggedOutAnswerEmptyAndSayWhy) {
  const fs::path log = install_log();
  Lines expected;
  for (const LoggedOutCase& c : kLoggedOutCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.call(), c.empty);
    expected.push_back(std::string("[spotify] ") + c.label + ": not logged in to Spotify");
  }
  EXPECT_EQ(read_lines(log), expected);
  EXPECT_EQ(take(QS(qs_status)()), "loggedout");
  EXPECT_EQ(engine_threads(1), 1);
}

// Without the browser login in this build a Login ends failed, and says why.
TEST(QsEngine, LoginWithoutStoredCredentialsFails) {
  const fs::path log = install_log();
  const std::optional<std::string> word = take(QS(qs_login)());
  // The word of the instant after posting: the Login may not have started, may
  // run, or (failing at once, as a test build names no accounts host for the
  // browser login) be over.
  EXPECT_TRUE(word == "loggedout" || word == "loggingin" || word == "failed") << word.value_or("NULL");
  EXPECT_EQ(take(QS(qs_library)(0)), "[]");  // runs after the Login
  EXPECT_EQ(take(QS(qs_status)()), "failed");
  EXPECT_EQ(read_lines(log), (Lines{"[spotify] login failed: OAuth client: Invalid Spotify OAuth URI",
                                    "[spotify] Library: not logged in to Spotify"}));
  QS(qs_logout)();
  EXPECT_EQ(take(QS(qs_playlists)(0)), "[]");
  EXPECT_EQ(take(QS(qs_status)()), "loggedout");
}

// The application's credentials go in and out unchanged in meaning; only the
// engine's own changes move the serial, and none of this starts the engine.
TEST(QsCredentials, InstallReadAndRemove) {
  const char* installed = "\xE3\x80\x80{\"auth_data\":\"AQID\",\"auth_type\":1,\"username\":\"ann\"}\n";
  EXPECT_EQ(QS(qs_set_credentials)(installed), 1);
  EXPECT_EQ(QS(qs_has_login)(), 1);
  EXPECT_EQ(take(QS(qs_credentials)()), R"({"username":"ann","auth_type":1,"auth_data":"AQID"})");
  EXPECT_EQ(QS(qs_set_credentials)(R"({"username":"bo","auth_type":1,"auth_data":""})"), 0);
  EXPECT_EQ(take(QS(qs_credentials)()), R"({"username":"ann","auth_type":1,"auth_data":"AQID"})");
  EXPECT_EQ(QS(qs_set_credentials)("\xC2\xA0"), 1);
  EXPECT_EQ(QS(qs_has_login)(), 0);
  EXPECT_EQ(take(QS(qs_credentials)()), "");
  EXPECT_EQ(QS(qs_credentials_serial)(), 0);
  EXPECT_EQ(engine_threads(0), 0);
}

// A word qs_control does not know still goes to the engine, which ignores it.
TEST(QsEngine, ControlWithAnUnknownWordStartsTheEngineAndDoesNothing) {
  const fs::path log = install_log();
  QS(qs_control)("rewind", 5);
  EXPECT_EQ(engine_threads(1), 1);
  EXPECT_EQ(take(QS(qs_status)()), "loggedout");
  EXPECT_TRUE(read_lines(log).empty());
}

TEST(QsEngine, OpenAndControlLoggedOut) {
  const fs::path log = install_log();
  QS(qs_control)("play", 0);
  EXPECT_EQ(QS(qs_open)("spotify:track:x", 0), 0);
  EXPECT_EQ(QS(qs_open)("spotify:track:4uLU6hMCjMI75M1A2tKUQC", 0), 0);
  EXPECT_EQ(read_lines(log), (Lines{"[spotify] opening track: not logged in to Spotify",
                                    "[spotify] opening track: not logged in to Spotify"}));
  EXPECT_EQ(take(QS(qs_now_playing)()),
            R"({"album":"","artist":"","duration":0,"position":0,"state":"","title":"","uri":""})");
  EXPECT_EQ(QS(qs_test_stream)(1, 1), 1);  // the failed open took no handle
}

}  // namespace
