// The end-to-end tests' world: the helper program started for one test, its
// endpoints file named to the library through the environment, and the
// library's exports bound by name. Each test case runs in a process of its own.
//
//   E2eWorld world;                       // helper running, library pointed at it
//   world.helper.act("browser hold");     // one action, its answer line
//   auto rows = E2eWorld::json(QS(qs_search)("tone", 10));
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "fake_world_client.h"
#include "src/exports_test_support.h"
#include "temporary_folder.h"

namespace qs::e2e {

using testkit::take;

struct E2eWorld {
  explicit E2eWorld(int tone_seconds = 10, ContentServer content_server = ContentServer::kHttp1,
                    Tones tones = Tones::kPure) {
    const bool started = helper.start(folder, tone_seconds, content_server, tones);
    EXPECT_TRUE(started) << helper.error();
    ::setenv("QUORVANE_SPOTIFY_TEST_ENDPOINTS", helper.endpoints_file().c_str(), 1);
    QS(qs_init)(folder.file("cache").c_str(), folder.file("library.log").c_str());
  }

  // Logs in with stored credentials for the helper's user; true on "ok".
  bool log_in() {
    EXPECT_EQ(QS(qs_set_credentials)(
                  R"({"username":"canonical-user","auth_type":1,"auth_data":"cmV1c2FibGUtYmxvYg=="})"),
              1);
    take(QS(qs_login)());
    return wait_for_status("ok");
  }
  static bool wait_for_status(const std::string& word, Milliseconds limit = Milliseconds(20000)) {
    return eventually([&] { return take(QS(qs_status)()) == word; }, limit);
  }

  static nlohmann::json json(char* owned) {
    return nlohmann::json::parse(take(owned).value_or("null"), nullptr, false);
  }

  static bool eventually(const std::function<bool()>& done, Milliseconds limit = Milliseconds(20000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(Milliseconds(20));
    }
    return true;
  }

  // The library's log so far, for failure messages.
  std::string log() const {
    std::ifstream file(folder.file("library.log"));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  quorvane::testing::TemporaryFolder folder;
  FakeWorldClient helper;  // after the folder: it ends first
};

}  // namespace qs::e2e
