// The tests' and benchmarks' side of qs_fake_world: starts the helper for one
// test, waits for its endpoints file, sends it actions and reads its answers.
//
//   FakeWorldClient world;
//   if (!world.start(folder, 10)) fail(world.error());
//   setenv("QUORVANE_SPOTIFY_TEST_ENDPOINTS", world.endpoints_file().c_str(), 1);
//   world.act("drop");
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>

#include "child_process.h"
#include "temporary_folder.h"

namespace qs::e2e {

using quorvane::testing::Milliseconds;

// Item n of a kind in the helper's catalogue, as the engine's test catalogue
// names it: the id whose high half is 0x5eed and low half n, in 22 base62
// digits. Item 1 of the tracks is the playable tone.
inline std::string catalogue_uri(const std::string& kind, std::uint64_t n) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned __int128 id = (static_cast<unsigned __int128>(0x5eed) << 64) | n;
  std::string digits(22, '0');
  for (int i = 21; i >= 0 && id > 0; --i, id /= 62) digits[static_cast<std::size_t>(i)] = kDigits[id % 62];
  return "spotify:" + kind + ":" + digits;
}
inline std::string tone_uri() { return catalogue_uri("track", 1); }
// The same tones from a file of their own, which the content server's actions leave alone.
inline std::string echo_uri() { return catalogue_uri("track", 4); }

// What carries the world's content server.
enum class ContentServer { kHttp1, kHttp2OverTls };
// What the playable track holds: tones alone (a file of some 4 KB a second),
// tones over a quiet hiss (some 25 KB a second, as music), or over a noise
// (some 41 KB a second, a dense stream of some 330 kbit/s).
enum class Tones { kPure, kOverHiss, kOverNoise };

class FakeWorldClient {
 public:
  FakeWorldClient() = default;
  FakeWorldClient(const FakeWorldClient&) = delete;
  FakeWorldClient& operator=(const FakeWorldClient&) = delete;
  // Ends the helper: its input closes, then it is waited for (killed after 10 s).
  ~FakeWorldClient() {
    helper_.close_stdin();
    helper_.wait(Milliseconds(10000));
  }

  // Starts the helper with a `tone_seconds` long playable track, writing its
  // endpoints into `folder`; false (with `error()`) when it did not get ready.
  bool start(const quorvane::testing::TemporaryFolder& folder, int tone_seconds,
             ContentServer content_server = ContentServer::kHttp1, Tones tones = Tones::kPure) {
    endpoints_file_ = folder.file("endpoints.json");
    quorvane::testing::ChildOptions options;
    options.argv = {QS_FAKE_WORLD, endpoints_file_, "--tone-seconds", std::to_string(tone_seconds)};
    if (content_server == ContentServer::kHttp2OverTls) options.argv.push_back("--cdn-http2");
    if (tones == Tones::kOverHiss) options.argv.push_back("--tone-hiss");
    if (tones == Tones::kOverNoise) options.argv.push_back("--tone-noise");
    if (!helper_.start(options)) {
      error_ = helper_.error();
      return false;
    }
    // Making the tone file takes a while under the sanitizers.
    if (line(Milliseconds(90000)) != "ready") {
      error_ = "qs_fake_world did not get ready: " + helper_.captured_stderr();
      return false;
    }
    return true;
  }

  // Sends one action line; answers the helper's answer line ("" when none came).
  std::string act(const std::string& action) {
    if (!helper_.write_stdin(action + "\n")) return {};
    return line(Milliseconds(10000));
  }
  nlohmann::json record() { return nlohmann::json::parse(act("record"), nullptr, false); }
  // The endpoints file's content.
  nlohmann::json endpoints() const {
    std::ifstream file(endpoints_file_);
    return nlohmann::json::parse(file, nullptr, false);
  }

  const std::string& endpoints_file() const { return endpoints_file_; }
  const std::string& error() const { return error_; }

 private:
  std::string line(Milliseconds limit) {
    std::string text;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      const std::string next = helper_.read_stdout(1, Milliseconds(200));
      if (next.empty()) continue;
      if (next == "\n") return text;
      text += next;
    }
    return text;
  }

  quorvane::testing::ChildProcess helper_;
  std::string endpoints_file_;
  std::string error_;
};

}  // namespace qs::e2e
