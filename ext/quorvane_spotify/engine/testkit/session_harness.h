// An engine context of its own for tests of the session's life: the fake
// session and OAuth services, a runtime with two workers, a store of
// credentials and a browser login of the harness's own (the library's stay
// untouched), and a playback side that records what the session's life asks of
// it and gives every new session a held player.
//
//   SessionHarness harness;
//   harness.credentials.set_from_json(R"({"auth_type":1,"auth_data":"AQID"})");
//   ConnectOutcome outcome = harness.connect(ResumeMode::current(), false);
//
// Threading: the harness lives on the test's thread; coroutines run on its
// runtime, one at a time, as the engine runs them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "engine/engine_context.h"
#include "engine/engine_runtime.h"
#include "engine/lifecycle/browser_login.h"
#include "engine/lifecycle/stored_credentials.h"
#include "engine/testkit/fake_oauth.h"
#include "engine/testkit/fake_session_service.h"
#include "engine/testkit/held_player.h"

namespace qs::testkit {

// Records "start_player", "retarget", "release_sink" and puts the session with
// a held player on `gate` into the slot.
class RecordingPlayback final : public PlaybackWork {
 public:
  RecordingPlayback(EngineState& state, std::shared_ptr<PlayerGate> gate)
      : state_(state), gate_(std::move(gate)) {}

  std::vector<std::string> calls() const;
  // The feed of the last retarget.
  std::shared_ptr<PcmFeed> retargeted() const;
  // What playback_position answers.
  std::atomic<std::uint32_t> position_ms{0};

  asio::awaitable<std::shared_ptr<PcmFeed>> open_stream(std::string, std::uint32_t, SessionSlot&,
                                                        CommandScope&) override;
  asio::awaitable<void> control(ControlAction, std::int64_t, SessionSlot&, CommandScope&) override;
  bool session_usable(const SessionSlot& slot) override;
  void start_player(std::shared_ptr<ServiceSession> session, SessionSlot& slot) override;
  void retarget_sink(std::shared_ptr<PcmFeed> feed) override;
  void release_sink_target() override;
  std::uint32_t playback_position() override { return position_ms.load(); }
  NowPlayingRecord now_playing_snapshot() override { return state_.now_playing(); }

 private:
  void record(std::string call);

  EngineState& state_;
  std::shared_ptr<PlayerGate> gate_;
  mutable quorvane::Mutex mutex_;
  std::vector<std::string> calls_ QUORVANE_GUARDED_BY(mutex_);
  std::shared_ptr<PcmFeed> retargeted_ QUORVANE_GUARDED_BY(mutex_);
};

class SessionHarness {
 public:
  explicit SessionHarness(const EngineTimings& timings, ThreadStarter start_thread = start_system_thread);
  ~SessionHarness();

  ConnectOutcome connect(ResumeMode mode, bool browser_allowed);
  SessionCheck ensure(ResumeMode mode);
  // Runs drop_session on the runtime, as the engine does.
  void drop();

  std::shared_ptr<FakeSessionService> sessions = std::make_shared<FakeSessionService>();
  std::shared_ptr<FakeOAuth> oauth = std::make_shared<FakeOAuth>();
  std::shared_ptr<PlayerGate> gate = std::make_shared<PlayerGate>();
  std::atomic<std::uint64_t> counter{0};
  StoredCredentials credentials{counter};
  BrowserLogin browser;
  EngineTimings timings;
  EngineState state;
  Services services;
  EngineRuntime runtime;
  EngineContext context;
  RecordingPlayback* playback = nullptr;
  SessionSlot slot;
};

}  // namespace qs::testkit
