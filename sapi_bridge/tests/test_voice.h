// An in-memory voice layer for tests: a configurable token list, a failure code per
// call, a log of every voice call, and simulated speaking time on a given clock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/voice_layer.h"

namespace quorvane::bridge::testing {

struct TestToken {
  SapiText id;
  HResult id_status = kSOk;  // a failure makes the id unreadable
  SapiText name;             // the token's default value
  // nullopt: the token has no "Attributes" key.
  std::optional<std::map<std::u16string, SapiText>> attributes;
};

struct TestVoiceConfig {
  std::vector<TestToken> voices;
  std::vector<TestToken> outputs;
  // Call name ("Speak", "SetVoice", "Next", ...) → the status that call returns.
  std::map<std::string, HResult> failures;
  SapiText bookmark;  // what GetStatus reports as the last bookmark
  std::uint64_t ms_per_unit = 10;  // simulated speaking time per UTF-16 unit
};

// Alpha (all fields), an unreadable id, Beta (no attributes), Gamma (no name);
// outputs Speakers and Headset.
TestVoiceConfig DefaultTestVoiceConfig();

struct TestVoiceState {
  std::u16string voice_id = u"Test\\Voices\\Alpha";
  std::u16string output_id;  // empty: the default output
  std::uint16_t volume = 100;
  std::int32_t rate = 0;
  std::uint64_t speech_end_ms = 0;
  bool paused = false;
  std::uint64_t remaining_ms = 0;  // speech left while paused
};

class TestSpeechEngine final : public SpeechEngine {
 public:
  // `wait_until` lets a synchronous Speak pass time: a fake clock advances, a real one sleeps.
  TestSpeechEngine(TestVoiceConfig config, MillisecondClock& clock,
                   std::function<void(std::uint64_t)> wait_until);
  ~TestSpeechEngine() override;

  HResult Initialize() override;
  void Uninitialize() override;
  HResult CreateVoice(std::unique_ptr<SpeechVoice>& voice) override;
  HResult CreateTokenCategory(std::unique_ptr<TokenCategory>& category) override;

  const std::vector<std::string>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  TestVoiceState& State() { return state_; }
  TestVoiceConfig& Config() { return config_; }

  // Logs the call and returns its configured failure, or kSOk.
  HResult Call(const std::string& name, const std::string& arguments = {});
  MillisecondClock& Clock() { return clock_; }
  void WaitUntil(std::uint64_t ms) { wait_until_(ms); }

 private:
  TestVoiceConfig config_;
  MillisecondClock& clock_;
  std::function<void(std::uint64_t)> wait_until_;
  std::vector<std::string> calls_;
  TestVoiceState state_;
};

// A clock the test moves by hand.
class FakeClock final : public MillisecondClock {
 public:
  std::uint64_t NowMs() override { return now; }
  std::uint64_t now = 1000;
};

}  // namespace quorvane::bridge::testing
