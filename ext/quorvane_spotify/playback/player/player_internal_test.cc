#include "playback/player/player_internal.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "playback/player/testkit/event_forms.h"
#include "playback/player/testkit/fixed_volume.h"
#include "playback/player/testkit/manual_clock.h"
#include "playback/player/testkit/recording_sink.h"
#include "playback/player/testkit/scripted_decoder.h"
#include "playback/player/testkit/scripted_loads.h"
#include "playback/player/testkit/streamed_track.h"
#include "testkit/log_capture.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using testkit::DecoderFailure;
using testkit::DecoderStep;
using testkit::event_form;
using testkit::ScriptedDecoder;
using testkit::TrackShape;
namespace cmd = player_commands;

const SpotifyUri kA = *SpotifyUri::from_uri("spotify:track:4uLU6hMCjMI75M1A2tKUQC");
const SpotifyUri kB = *SpotifyUri::from_uri("spotify:track:6rqhFgbbKwnb9MLmUQDhG6");

std::string request_id_changed(std::uint64_t id) { return fmt::format("PlayRequestIdChanged({})", id); }
const std::string kTrackChanged = "TrackChanged";

// `count` packets of four samples, one a second from 0 on.
std::vector<DecoderStep> packets(int count) {
  std::vector<DecoderStep> steps;
  for (int i = 0; i < count; ++i) {
    steps.push_back(testkit::samples_at(static_cast<std::uint32_t>(i) * 1000, {0.25, -0.25, 0.125, -0.125}));
  }
  return steps;
}

PlayerConfig with_gapless(bool gapless) {
  PlayerConfig config;
  config.gapless = gapless;
  return config;
}

TrackShape short_track() {
  TrackShape shape;
  shape.duration_ms = 20000;
  return shape;
}

std::string state_name(const PlayerState& state) {
  static constexpr std::string_view kNames[] = {"Stopped", "Loading", "Paused", "Playing", "EndOfTrack", "Invalid"};
  return std::string(kNames[state.index()]);
}

// What a test does to the player, one pass each.
struct Finish {  // ends the load with that index with a track of `steps`
  std::size_t index;
  std::vector<DecoderStep> steps = packets(100);
  TrackShape shape = {};
};
struct FailLoad {
  std::size_t index;
};
struct Passes {
  int count;
};
struct FailSink {  // the sink's next call of that name fails
  std::string call;
};
struct SeekLands {  // the last finished track's next seek reaches this
  testkit::SeekAnswer answer;
};
struct Queued {  // sent without a pass
  PlayerCommand command;
};
using Step = std::variant<PlayerCommand, Finish, FailLoad, Passes, FailSink, SeekLands, Queued>;

// A player whose passes the test drives on its own thread; the io_context
// never runs.
class DrivenPlayer {
 public:
  explicit DrivenPlayer(PlayerConfig config = {}) {
    auto [commands, receiver] = PlayerCommandChannel::create();
    commands_.emplace(std::move(commands));
    auto sink = std::make_unique<testkit::RecordingSink>();
    sink_ = sink->control();
    player_ = std::make_unique<PlayerInternal>(
        std::move(receiver), io_.get_executor(),
        PlayerParts{.config = std::move(config),
                    .session = nullptr,
                    .sink = std::move(sink),
                    .volume = std::make_unique<testkit::FixedVolume>(),
                    .converter = std::make_unique<Converter>(nullptr),
                    .load = loads_->load_fn(),
                    .join_loads = nullptr,
                    .clock = testkit::ManualClock::reader(clock_),
                    .player_id = 0});
    auto [sender, events] = PlayerEventChannel::create();
    events_.emplace(std::move(events));
    run(cmd::AddEventSender{std::move(sender)});
    run(cmd::SetSinkEventCallback{sink_->state_callback()});
  }

  void run(Step step) {
    std::visit(
        [&](auto& s) {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, PlayerCommand>) {
            ASSERT_TRUE(commands_->send(std::move(s)));
          } else if constexpr (std::is_same_v<S, Finish>) {
            auto decoder = std::make_unique<ScriptedDecoder>(std::move(s.steps));
            scripts_.push_back(decoder->script());
            loads_->finish(s.index, testkit::loaded_track(loads_->requests().at(s.index).track_id,
                                                          std::move(decoder), s.shape));
          } else if constexpr (std::is_same_v<S, FailLoad>) {
            loads_->fail(s.index);
          } else if constexpr (std::is_same_v<S, Passes>) {
            for (int i = 1; i < s.count; ++i) player_->pass();
          } else if constexpr (std::is_same_v<S, FailSink>) {
            sink_->fail_next(s.call, SinkError(SinkError::Kind::kOnWrite, "unplugged"));
            return;
          } else if constexpr (std::is_same_v<S, SeekLands>) {
            scripts_.back()->answer_next_seek(s.answer);
            return;
          } else if constexpr (std::is_same_v<S, Queued>) {
            ASSERT_TRUE(commands_->send(std::move(s.command)));
            return;
          }
          last_pass_ = player_->pass();
        },
        step);
  }
  void run(const std::vector<Step>& steps) {
    for (const Step& step : steps) run(step);
  }

  // The debug forms of the events sent since the last call.
  std::vector<std::string> events() {
    std::vector<std::string> forms;
    last_events_.clear();
    while (std::optional<PlayerEvent> event = events_->try_receive()) {
      forms.push_back(debug_form(*event));
      last_events_.push_back(std::move(*event));
    }
    return forms;
  }
  // The events that the last call of events() gave.
  const std::vector<PlayerEvent>& last_events() const { return last_events_; }

  // Ends the load with that index with a track of `file`.
  void finish(std::size_t index, const testkit::StreamedTrack& file, TrackShape shape) {
    loads_->finish(index, testkit::loaded_track(loads_->requests().at(index).track_id, file.decoder(), shape,
                                                file.controller()));
    last_pass_ = player_->pass();
  }

  PlayerInternal& player() { return *player_; }
  testkit::ScriptedLoads& loads() { return *loads_; }
  testkit::RecordingSink::Control& sink() { return *sink_; }
  ScriptedDecoder::Script& script(std::size_t index) { return *scripts_.at(index); }
  testkit::ManualClock& clock() { return *clock_; }
  PlayerInternal::PassOutcome last_pass() const { return last_pass_; }
  void close_commands() { commands_.reset(); }

 private:
  asio::io_context io_;
  std::shared_ptr<testkit::ScriptedLoads> loads_ = testkit::ScriptedLoads::create();
  std::shared_ptr<testkit::ManualClock> clock_ = std::make_shared<testkit::ManualClock>();
  std::shared_ptr<testkit::RecordingSink::Control> sink_;
  std::vector<std::shared_ptr<ScriptedDecoder::Script>> scripts_;
  std::optional<PlayerCommandChannel::Sender> commands_;
  std::optional<PlayerEventChannel::Receiver> events_;
  std::vector<PlayerEvent> last_events_;
  std::unique_ptr<PlayerInternal> player_;
  PlayerInternal::PassOutcome last_pass_ = PlayerInternal::PassOutcome::kPending;
};

const std::vector<Step> kPlayingA = {cmd::Load{kA, true, 0}, Finish{0}};
const std::vector<Step> kPausedA = {cmd::Load{kA, false, 0}, Finish{0}};
// Two packets, the second at 1000 ms; the track has ended there.
const std::vector<Step> kEndedA = {cmd::Load{kA, true, 0}, Finish{0, packets(2)}, Passes{2}};

std::vector<Step> concat(std::vector<Step> first, const std::vector<Step>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

struct TransitionCase {
  std::string name;
  std::vector<Step> setup;  // its events are not checked
  std::vector<Step> act;
  std::string state;
  std::vector<std::string> events;  // sent during `act`
  SinkState sink;
  bool gapless = true;
};

TEST(PlayerInternal, TransitionsAsCommandsAndLoadsArrive) {
  const TransitionCase cases[] = {
      {"Load of a new track", {}, {cmd::Load{kA, true, 0}}, "Loading",
       {request_id_changed(0), event_form("Loading", 0, kA, 0)}, SinkState::kClosed},
      {"Load of a preloaded track", {cmd::Preload{kA}, Finish{0}}, {cmd::Load{kA, true, 0}}, "Playing",
       {request_id_changed(0), kTrackChanged, event_form("Playing", 0, kA, 0)}, SinkState::kRunning},
      {"Load of the paused track at its position: no seek, no Loading", kPausedA, {cmd::Load{kA, true, 0}},
       "Playing", {request_id_changed(1), kTrackChanged, event_form("Playing", 1, kA, 0)}, SinkState::kRunning},
      {"Load of the playing track, paused", kPlayingA, {cmd::Load{kA, false, 0}}, "Paused",
       {request_id_changed(1), kTrackChanged, event_form("Paused", 1, kA, 0)}, SinkState::kClosed},
      {"Load of the finished track", kEndedA, {cmd::Load{kA, true, 0}}, "Playing",
       {request_id_changed(1), kTrackChanged, event_form("Playing", 1, kA, 0)}, SinkState::kRunning},
      {"load finished, playing", {cmd::Load{kA, true, 0}}, {Finish{0}}, "Playing",
       {kTrackChanged, event_form("Playing", 0, kA, 0)}, SinkState::kRunning},
      {"load finished, paused", {cmd::Load{kA, false, 0}}, {Finish{0}}, "Paused",
       {kTrackChanged, event_form("Paused", 0, kA, 0)}, SinkState::kClosed},
      {"load failed", {cmd::Load{kA, true, 0}}, {FailLoad{0}}, "Loading", {event_form("Unavailable", 0, kA)},
       SinkState::kClosed},
      {"Seek while loading keeps the id; the counter advances", {cmd::Load{kA, true, 0}},
       {cmd::Seek{5000}, cmd::Load{kB, true, 0}}, "Loading",
       {request_id_changed(0), event_form("Loading", 0, kA, 5000), request_id_changed(2),
        event_form("Loading", 2, kB, 0)},
       SinkState::kClosed},
      {"after a failed load Play makes the next load play", {cmd::Load{kA, false, 0}, FailLoad{0}},
       {cmd::Play{}, cmd::Seek{0}, Finish{1}}, "Playing",
       {request_id_changed(0), event_form("Loading", 0, kA, 0), kTrackChanged, event_form("Playing", 0, kA, 0)},
       SinkState::kRunning},
      {"after a failed load Pause makes the next load pause", {cmd::Load{kA, true, 0}, FailLoad{0}},
       {cmd::Pause{}, cmd::Seek{0}, Finish{1}}, "Paused",
       {request_id_changed(0), event_form("Loading", 0, kA, 0), kTrackChanged, event_form("Paused", 0, kA, 0)},
       SinkState::kClosed},
      {"Play while paused", kPausedA, {cmd::Play{}}, "Playing", {event_form("Playing", 0, kA, 0)},
       SinkState::kRunning},
      {"Pause while playing", kPlayingA, {cmd::Pause{}}, "Paused", {event_form("Paused", 0, kA, 0)},
       SinkState::kClosed},
      {"sink write failure", concat(kPlayingA, {FailSink{"write"}}), {Passes{1}}, "Paused",
       {event_form("Paused", 0, kA, 1000)}, SinkState::kClosed},
      {"decoder at end", {cmd::Load{kA, true, 0}, Finish{0, packets(1)}}, {Passes{1}}, "EndOfTrack",
       {event_form("EndOfTrack", 0, kA)}, SinkState::kRunning},
      {"Stop while loading", {cmd::Load{kA, true, 0}}, {cmd::Stop{}}, "Stopped", {event_form("Stopped", 0, kA)},
       SinkState::kClosed},
      {"Stop while paused", kPausedA, {cmd::Stop{}}, "Stopped", {event_form("Stopped", 0, kA)}, SinkState::kClosed},
      {"Stop while playing", kPlayingA, {cmd::Stop{}}, "Stopped", {event_form("Stopped", 0, kA)}, SinkState::kClosed},
      {"Stop at the end of a track", kEndedA, {cmd::Stop{}}, "Stopped", {event_form("Stopped", 0, kA)},
       SinkState::kClosed},
      {"Seek while paused", kPausedA, {cmd::Seek{5000}}, "Paused", {event_form("Seeked", 0, kA, 5000)},
       SinkState::kClosed},
      {"Seek while playing, landing early: the next packet resyncs", concat(kPlayingA, {SeekLands{4000u}}),
       {cmd::Seek{5000}}, "Playing", {event_form("Seeked", 0, kA, 4000), event_form("PositionResync", 0, kA, 4000)},
       SinkState::kRunning},
      {"Seek the decoder cannot do", concat(kPausedA, {SeekLands{DecoderFailure{"no"}}}), {cmd::Seek{5000}},
       "Paused", {}, SinkState::kClosed},
      {"a Ready preload kept by Stop starts without Loading",
       concat(kPlayingA, {cmd::Preload{kB}, Finish{1}, cmd::Stop{}}), {cmd::Load{kB, true, 0}},
       "Playing", {request_id_changed(1), kTrackChanged, event_form("Playing", 1, kB, 0)}, SinkState::kRunning},
      {"Preload of the current track does nothing", kPlayingA, {cmd::Preload{kA}}, "Playing", {},
       SinkState::kRunning},
      {"without gapless a Load suspends the sink", kPlayingA, {cmd::Load{kB, true, 0}}, "Loading",
       {request_id_changed(1), event_form("Loading", 1, kB, 0)}, SinkState::kSuspended, false},
      {"without gapless the loaded track starts the sink again", concat(kPlayingA, {cmd::Load{kB, true, 0}}),
       {Finish{1}}, "Playing", {kTrackChanged, event_form("Playing", 1, kB, 0)}, SinkState::kRunning, false},
      {"Play, Pause and Seek without a track", {}, {cmd::Play{}, cmd::Pause{}, cmd::Seek{1}, cmd::Stop{}},
       "Stopped", {}, SinkState::kClosed},
  };
  for (const TransitionCase& c : cases) {
    SCOPED_TRACE(c.name);
    DrivenPlayer player(with_gapless(c.gapless));
    player.run(c.setup);
    player.events();
    player.run(c.act);
    EXPECT_EQ(state_name(player.player().state()), c.state);
    EXPECT_EQ(player.events(), c.events);
    EXPECT_EQ(player.player().sink_state(), c.sink);
  }
}

TEST(PlayerInternal, LoadingTheFinishedTrackSeeksBackInsteadOfLoading) {
  DrivenPlayer player;
  player.run(kEndedA);
  player.run(cmd::Load{kA, true, 0});
  EXPECT_EQ(player.loads().requests().size(), 1u);
  EXPECT_EQ(player.script(0).seeks(), std::vector<std::uint32_t>{0});
  EXPECT_EQ(player.sink().record().packets.size(), 3u);  // 0, 1000, then 0 again
}

TEST(PlayerInternal, SuggestsThePreloadOncePerStartedTrack) {
  DrivenPlayer player;
  // 20 s long and wholly downloaded: due at once.
  player.run({cmd::Load{kA, true, 0}, Finish{0, packets(100), short_track()}, Passes{3}});
  player.run({cmd::Pause{}, cmd::Play{}, cmd::Load{kA, true, 0}, Passes{2}});
  const std::vector<std::string> events = player.events();
  EXPECT_EQ(std::count(events.begin(), events.end(), event_form("PreloadDue", 0, kA)), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), event_form("PreloadDue", 1, kA)), 1);
}

TEST(PlayerInternal, TellsTheSinkCallbackEveryState) {
  DrivenPlayer player(with_gapless(false));
  player.run(concat(kPlayingA, {cmd::Load{kB, true, 0}, Finish{1}, cmd::Pause{}}));
  EXPECT_EQ(player.sink().record().states,
            (std::vector<SinkState>{SinkState::kRunning, SinkState::kSuspended, SinkState::kRunning,
                                    SinkState::kClosed}));
  EXPECT_EQ(player.sink().record().calls.front(), "start");
}

TEST(PlayerInternal, ADecoderFailureMidTrackMakesTheTrackUnavailableOnce) {
  // A failed read of the download surfaces as a decoder failure: the track
  // cannot go on, which is not its normal end.
  testkit::LogCapture log;
  DrivenPlayer player;
  player.run({cmd::Load{kA, true, 0},
              Finish{0, {testkit::samples_at(0, {0.5, 0.5}), DecoderFailure{"broken"}, testkit::samples_at(2000, {})}},
              Passes{3}});
  EXPECT_EQ(state_name(player.player().state()), "EndOfTrack");
  const std::vector<std::string> events = player.events();
  EXPECT_EQ(std::count(events.begin(), events.end(), event_form("Unavailable", 0, kA)), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), event_form("EndOfTrack", 0, kA)), 0);
  const auto* unavailable = std::get_if<player_events::Unavailable>(&player.last_events().back());
  ASSERT_NE(unavailable, nullptr);
  EXPECT_EQ(unavailable->reason, "PackageDecoder(\"broken\")");
  EXPECT_EQ(player.script(0).packets_asked(), 2);
  EXPECT_EQ(player.last_pass(), PlayerInternal::PassOutcome::kPending);
  const std::vector<std::string> lines = log.messages("brackmoor_playback::player");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Skipping to next track, unable to get next packet for track <" + kA.diagnostic() +
                          ">: PackageDecoder(\"broken\")"),
            lines.end());

  // A track that could not go on is not kept: loading it again loads it
  // afresh.
  player.run(cmd::Load{kA, true, 0});
  EXPECT_EQ(state_name(player.player().state()), "Loading");
  EXPECT_EQ(player.loads().requests(), (std::vector<testkit::LoadRequest>{{kA, 0}, {kA, 0}}));
}

TEST(PlayerInternal, ASinkThatWillNotStartPausesTheTrack) {
  // The loaded track starts paused.
  DrivenPlayer starting;
  starting.run({cmd::Load{kA, true, 0}, FailSink{"start"}, Finish{0}});
  EXPECT_EQ(state_name(starting.player().state()), "Paused");
  EXPECT_EQ(starting.events().back(), event_form("Paused", 0, kA, 0));

  // Without gapless, a Load of the playing track whose seek fails leaves it
  // playing with the sink suspended; the next packet's start fails and pauses.
  DrivenPlayer playing(with_gapless(false));
  playing.run(concat(kPlayingA, {SeekLands{DecoderFailure{"no"}}, FailSink{"start"}}));
  playing.events();
  playing.run(cmd::Load{kA, true, 5000});
  EXPECT_EQ(state_name(playing.player().state()), "Paused");
  EXPECT_EQ(playing.events(), (std::vector<std::string>{request_id_changed(1), event_form("Paused", 0, kA, 0)}));
  EXPECT_EQ(playing.player().pass(), PlayerInternal::PassOutcome::kPending);
}

TEST(PlayerInternal, HandlesEveryWaitingCommandBeforeTheNextWrite) {
  // A packet of the old track after the Seek would reach the output that the
  // Load already switched to the new track.
  DrivenPlayer player;
  player.run(kPlayingA);
  player.run({Queued{cmd::Seek{3000}}, cmd::Load{kB, true, 0}});
  EXPECT_EQ(state_name(player.player().state()), "Loading");
  EXPECT_EQ(player.sink().record().calls, (std::vector<std::string>{"start", "write"}));
}

TEST(PlayerInternal, EndsWhenTheCommandChannelCloses) {
  DrivenPlayer player;
  player.run(kPlayingA);
  player.close_commands();
  EXPECT_EQ(player.player().pass(), PlayerInternal::PassOutcome::kFinished);
}

TEST(PlayerInternal, ASinkThatWillNotStopPausesTheTrackAndSaysWhy) {
  testkit::LogCapture log;
  DrivenPlayer player;
  player.run(concat(kPlayingA, {Passes{1}, FailSink{"stop"}}));
  player.events();
  player.run(cmd::Pause{});
  EXPECT_EQ(state_name(player.player().state()), "Paused");
  EXPECT_EQ(player.events(), (std::vector<std::string>{event_form("Paused", 0, kA, 1000)}));
  const std::vector<std::string> lines = log.messages("brackmoor_playback::player");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Audio Sink Error On Write: unplugged"), lines.end());

  // The sink did not stop, so playing on needs no start and the next pause
  // asks it to stop again.
  player.run({cmd::Play{}, cmd::Pause{}});
  EXPECT_EQ(state_name(player.player().state()), "Paused");
  EXPECT_EQ(player.sink().record().calls,
            (std::vector<std::string>{"start", "write", "write", "stop", "write", "stop"}));
  EXPECT_EQ(player.sink().record().states.back(), SinkState::kClosed);

  // A Stop goes on even when the sink refuses it.
  player.run({cmd::Play{}, FailSink{"stop"}, cmd::Stop{}});
  EXPECT_EQ(state_name(player.player().state()), "Stopped");
}

// A streamed track of 64 one-second packets (testkit::StreamedTrack) whose
// reads wait 500 ms at most; its first four packets have arrived, as a load
// leaves them, and so has the packet at 32 s, where the seeks below land.
constexpr std::uint64_t kPacket = testkit::StreamedTrack::kPacketBytes;
constexpr std::uint64_t kStreamedSize = 64 * kPacket;
constexpr std::uint32_t kSeekTarget = 32000;
constexpr ByteRange kLanding{32 * kPacket, kPacket};
constexpr auto kShortLimit = 500ms;

AudioFetchParams short_limits(std::chrono::milliseconds limit = kShortLimit) {
  AudioFetchParams params = AudioFetchParams::get();
  params.download_timeout = limit;
  return params;
}

TrackShape streamed_shape() {
  TrackShape shape;
  shape.duration_ms = 64000;
  shape.bytes_per_second = kPacket;
  return shape;
}

// Plays kA from a streamed file until the player waits for the bytes of the
// packet after those that came; gives the file.
std::unique_ptr<testkit::StreamedTrack> play_until_starved(DrivenPlayer& player,
                                                          std::chrono::milliseconds limit = kShortLimit) {
  player.run(cmd::Load{kA, true, 0});
  auto file = std::make_unique<testkit::StreamedTrack>(kStreamedSize, short_limits(limit), player.loads().stop_of(0));
  file->arrive({0, 4 * kPacket});
  file->arrive(kLanding);
  player.finish(0, *file, streamed_shape());
  player.run(Passes{8});
  return file;
}

// The packets the sink was given from the `first` on: each one's first
// sample, which is its second / 1000.
std::vector<double> written_from(DrivenPlayer& player, std::size_t first) {
  std::vector<double> values;
  const auto& packets = player.sink().record().packets;
  for (std::size_t i = first; i < packets.size(); ++i) values.push_back(packets[i].front());
  return values;
}

bool asked_from(testkit::StreamedTrack& file, std::uint64_t start) {
  const std::vector<ByteRange> asked = file.requests();
  return std::any_of(asked.begin(), asked.end(), [&](const ByteRange& range) { return range.start == start; });
}

// Runs passes until the reader's limit has passed: the last one starts past
// it, however late a loaded machine wakes the test from its sleeps.
void run_past_the_limit(DrivenPlayer& player) {
  const auto starved = std::chrono::steady_clock::now();
  for (;;) {
    const bool past = std::chrono::steady_clock::now() - starved >= kShortLimit + 50ms;
    player.run(Passes{1});
    if (past) return;
    std::this_thread::sleep_for(10ms);
  }
}

// The decoder is asked for a packet once the bytes it reads for it are
// there, every packet whose bytes came: meanwhile the player waits for the
// next without blocking, so every command is handled at once. Leaving the
// track stops its file's download.
TEST(PlayerInternal, CommandsWhileThePlayingTrackWaitsForBytesAreHandledAtOnce) {
  struct Case {
    std::string name;
    PlayerCommand command;
    std::string state;
    std::vector<std::string> events;
    bool file_stopped;
    int packets = 4;  // played by then
  };
  const Case cases[] = {
      {"Stop", cmd::Stop{}, "Stopped", {event_form("Stopped", 0, kA)}, true},
      {"another track", cmd::Load{kB, true, 0}, "Loading",
       {request_id_changed(1), event_form("Loading", 1, kB, 0)}, true},
      // The landing's packet came: it plays at once.
      {"Seek", cmd::Seek{kSeekTarget}, "Playing", {event_form("Seeked", 0, kA, kSeekTarget)}, false, 5},
      {"Pause", cmd::Pause{}, "Paused", {event_form("Paused", 0, kA, 3000)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DrivenPlayer player;
    std::unique_ptr<testkit::StreamedTrack> file = play_until_starved(player);
    // Every packet whose bytes came was written; the bytes after them were
    // asked for, and are waited for.
    EXPECT_EQ(file->packets(), 4);
    EXPECT_TRUE(file->waited_for());
    EXPECT_TRUE(asked_from(*file, 4 * kPacket));
    EXPECT_EQ(player.last_pass(), PlayerInternal::PassOutcome::kPending);
    player.events();

    player.run(c.command);
    player.run(Passes{2});
    EXPECT_EQ(state_name(player.player().state()), c.state);
    EXPECT_EQ(player.events(), c.events);
    EXPECT_EQ(file->packets(), c.packets);
    EXPECT_EQ(file->stopped(), c.file_stopped);
  }
}

TEST(PlayerInternal, ThePlayingTrackGoesOnAsItsBytesComeAndEndsAtTheReadersLimitWithout) {
  testkit::LogCapture log;
  DrivenPlayer player;
  std::unique_ptr<testkit::StreamedTrack> file = play_until_starved(player);
  // Half a packet is not enough; each whole one plays as it comes.
  file->arrive({4 * kPacket, kPacket / 2});
  player.run(Passes{1});
  EXPECT_EQ(file->packets(), 4);
  for (std::uint64_t packet = 4; packet < 6; ++packet) {
    file->arrive({packet * kPacket, kPacket});
    player.run(Passes{2});
    EXPECT_EQ(file->packets(), static_cast<int>(packet) + 1);
  }
  EXPECT_EQ(player.last_pass(), PlayerInternal::PassOutcome::kPending);

  // No byte for the reader's limit: the track ends as a read that waited
  // would have ended it.
  player.events();
  run_past_the_limit(player);
  const std::vector<std::string> events = player.events();
  ASSERT_EQ(events, std::vector<std::string>{event_form("Unavailable", 0, kA)});
  const auto* unavailable = std::get_if<player_events::Unavailable>(&player.last_events().back());
  ASSERT_NE(unavailable, nullptr);
  EXPECT_EQ(unavailable->reason, "PackageDecoder(\"wait timeout exceeded\")");
  EXPECT_EQ(state_name(player.player().state()), "EndOfTrack");
  const std::vector<std::string> lines = log.messages("brackmoor_playback::player");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Skipping to next track, unable to get next packet for track <" + kA.diagnostic() +
                          ">: PackageDecoder(\"wait timeout exceeded\")"),
            lines.end());

  // Played again at once, the track is loaded afresh, with a fresh wait for
  // its file; the old file's download stops.
  player.run(cmd::Load{kA, true, 0});
  EXPECT_EQ(state_name(player.player().state()), "Loading");
  EXPECT_EQ(player.loads().requests().size(), 2u);
  EXPECT_TRUE(file->stopped());
}

// A seek while playing lands at once, plays the packets whose bytes are
// there, and asks for the bytes ahead of its landing, waiting for them
// without blocking and without holding back a packet.
TEST(PlayerInternal, ASeekWhilePlayingPlaysTheBytesAtItsLandingAndWaitsForThoseAhead) {
  testkit::LogCapture log;
  DrivenPlayer player;
  std::unique_ptr<testkit::StreamedTrack> file = play_until_starved(player);
  player.run(cmd::Seek{kSeekTarget});
  player.run(Passes{2});
  EXPECT_EQ(written_from(player, 4), std::vector<double>{0.032});
  EXPECT_EQ(player.last_pass(), PlayerInternal::PassOutcome::kPending);
  // 5 s ahead at the file's rate, from where the seek's read left the file.
  const std::vector<ByteRange> asked = file->requests();
  EXPECT_NE(std::find(asked.begin(), asked.end(), ByteRange{kLanding.end(), 5 * kPacket}), asked.end());

  file->arrive({kLanding.end(), 5 * kPacket});
  player.run(Passes{3});
  EXPECT_EQ(written_from(player, 4), (std::vector<double>{0.032, 0.033, 0.034, 0.035}));

  // The bytes ahead of a second seek never come: the seek's wait ends with
  // its error, and the track as a read that waited would end it.
  file->arrive({48 * kPacket, kPacket});
  player.run(cmd::Seek{48000});
  player.events();
  run_past_the_limit(player);
  EXPECT_EQ(player.events(), std::vector<std::string>{event_form("Unavailable", 0, kA)});
  const std::vector<std::string> lines = log.messages("brackmoor_playback::player");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Error handling command: wait timeout exceeded"), lines.end());
}

// A seek, or a Load of the track at another position, into bytes that have
// not come does not wait for them: the player goes on seeing commands, and
// the seek lands once they come, playing or paused.
TEST(PlayerInternal, ASeekIntoMissingBytesLandsWhenTheyComeAndCommandsMeanwhileAreAnsweredAtOnce) {
  constexpr std::uint32_t kMissingTarget = 48000;
  constexpr ByteRange kMissingLanding{48 * kPacket, kPacket};
  struct Case {
    std::string name;
    PlayerCommand seek;
    std::vector<std::string> seek_events;  // at once
    std::vector<PlayerCommand> then;       // at once after the seek
    std::vector<std::string> then_events;
    std::string state;                     // before the bytes come
    std::vector<std::string> landing_events;  // once the bytes come
  };
  const std::string playing_again = event_form("Playing", 1, kA, kMissingTarget);
  const Case cases[] = {
      {"Seek, the bytes come", cmd::Seek{kMissingTarget}, {}, {}, {}, "Playing",
       {event_form("Seeked", 0, kA, kMissingTarget)}},
      {"a storm of seeks: the last lands", cmd::Seek{40000}, {}, {cmd::Seek{56000}, cmd::Seek{kMissingTarget}}, {},
       "Playing", {event_form("Seeked", 0, kA, kMissingTarget)}},
      {"Seek, then Stop", cmd::Seek{kMissingTarget}, {}, {cmd::Stop{}}, {event_form("Stopped", 0, kA)}, "Stopped",
       {}},
      {"Seek, then another track", cmd::Seek{kMissingTarget}, {}, {cmd::Load{kB, true, 0}},
       {request_id_changed(1), event_form("Loading", 1, kB, 0)}, "Loading", {}},
      {"Seek, then Pause: lands paused", cmd::Seek{kMissingTarget}, {}, {cmd::Pause{}},
       {event_form("Paused", 0, kA, kMissingTarget)}, "Paused", {event_form("Seeked", 0, kA, kMissingTarget)}},
      {"Load at another position", cmd::Load{kA, true, kMissingTarget},
       {request_id_changed(1), kTrackChanged, playing_again}, {}, {}, "Playing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DrivenPlayer player;
    std::unique_ptr<testkit::StreamedTrack> file = play_until_starved(player);
    player.events();
    player.run(c.seek);
    EXPECT_EQ(player.events(), c.seek_events);
    for (const PlayerCommand& command : c.then) player.run(command);
    EXPECT_EQ(player.events(), c.then_events);
    player.run(Passes{2});
    EXPECT_EQ(state_name(player.player().state()), c.state);
    EXPECT_EQ(file->packets(), 4);
    const bool kept = c.state == "Playing" || c.state == "Paused";
    EXPECT_EQ(file->waited_for(), kept);
    EXPECT_EQ(player.last_pass(), PlayerInternal::PassOutcome::kPending);
    const std::size_t asked = file->requests().size();

    file->arrive(kMissingLanding);
    player.run(Passes{2});
    EXPECT_EQ(player.events(), c.landing_events);
    if (!kept) {
      // The old file was let go: asked nothing more.
      EXPECT_TRUE(file->stopped());
      EXPECT_EQ(file->requests().size(), asked);
      continue;
    }
    if (c.state == "Paused") player.run(cmd::Play{});
    file->arrive({0, kStreamedSize});
    player.run(Passes{3});
    ASSERT_GE(player.sink().record().packets.size(), 5u);
    EXPECT_EQ(player.sink().record().packets[4], (std::vector<double>{0.048, -0.048}));
  }
}

// A seek back into bytes that came, while the link is down, plays them at
// once, as the packets whose bytes are here always play. Its wait for the
// bytes ahead of its landing is its own, on a clock of its own that does not
// go on from the wait the track was in: when it runs out, that is the
// command's error, and the track ends as its next read's wait ends, at the
// reader's limit counted from the seek; bytes that come within it play on.
TEST(PlayerInternal, ASeekBackIntoBytesThatCamePlaysThemWhileItsOwnWaitGoesOn) {
  constexpr auto kLimit = 1000ms;
  constexpr auto kStarvedBeforeTheSeek = 600ms;
  // Past the limit of the wait from before the seek, within the seek's own.
  constexpr auto kLinkBackAfterTheSeek = 700ms;
  struct Case {
    std::string name;
    bool link_comes_back;
  };
  for (const Case& c : {Case{"the link stays silent", false}, Case{"the link answers again", true}}) {
    SCOPED_TRACE(c.name);
    testkit::LogCapture log;
    DrivenPlayer player;
    std::unique_ptr<testkit::StreamedTrack> file = play_until_starved(player, kLimit);
    ASSERT_EQ(file->packets(), 4);
    std::this_thread::sleep_for(kStarvedBeforeTheSeek);
    player.events();
    const auto sought = std::chrono::steady_clock::now();
    player.run(cmd::Seek{1000});
    player.run(Passes{4});
    EXPECT_EQ(player.events(), std::vector<std::string>{event_form("Seeked", 0, kA, 1000)});
    // Packets 1 to 3 came before the link fell silent.
    EXPECT_EQ(written_from(player, 4), (std::vector<double>{0.001, 0.002, 0.003}));
    EXPECT_EQ(player.last_pass(), PlayerInternal::PassOutcome::kPending);

    if (!c.link_comes_back) {
      std::optional<std::chrono::steady_clock::duration> ended;
      for (int pass = 0; pass < 500 && !ended; ++pass) {
        std::this_thread::sleep_for(10ms);
        player.run(Passes{1});
        if (state_name(player.player().state()) == "EndOfTrack") ended = std::chrono::steady_clock::now() - sought;
      }
      ASSERT_TRUE(ended);
      EXPECT_GE(*ended, kLimit);
      EXPECT_EQ(player.events(), std::vector<std::string>{event_form("Unavailable", 0, kA)});
      const std::vector<std::string> lines = log.messages("brackmoor_playback::player");
      EXPECT_NE(std::find(lines.begin(), lines.end(), "Error handling command: wait timeout exceeded"), lines.end());
      continue;
    }
    // Passes meanwhile see the wait go on; none runs once the link is due.
    for (;;) {
      std::this_thread::sleep_for(10ms);
      if (std::chrono::steady_clock::now() - sought >= kLinkBackAfterTheSeek) break;
      player.run(Passes{1});
    }
    EXPECT_EQ(state_name(player.player().state()), "Playing");
    file->arrive({4 * kPacket, kStreamedSize - 4 * kPacket});
    player.run(Passes{3});
    EXPECT_EQ(written_from(player, 7), (std::vector<double>{0.004, 0.005, 0.006}));
    EXPECT_EQ(player.events(), std::vector<std::string>{});
  }
}

// A paused track's seek into bytes that have not come waits for them until
// the reader's limit, then for Play: it lands once they are there, and says
// where, so that what the host is told and what it hears agree.
TEST(PlayerInternal, APausedSeekWhoseWaitRanOutLandsOnceItsBytesComeAndSaysSo) {
  constexpr std::uint32_t kMissingTarget = 48000;
  struct Case {
    std::string name;
    bool bytes_before_play;
  };
  for (const Case& c : {Case{"the bytes come after Play", false}, Case{"the bytes come before Play", true}}) {
    SCOPED_TRACE(c.name);
    DrivenPlayer player;
    std::unique_ptr<testkit::StreamedTrack> file = play_until_starved(player);
    player.run({cmd::Pause{}, cmd::Seek{kMissingTarget}});
    player.events();
    run_past_the_limit(player);
    EXPECT_EQ(player.events(), std::vector<std::string>{});
    EXPECT_FALSE(file->waited_for());
    EXPECT_EQ(player.player().pass(), PlayerInternal::PassOutcome::kPending);

    const ByteRange landing{48 * kPacket, 4 * kPacket};
    if (c.bytes_before_play) {
      file->arrive(landing);
      player.run(Passes{2});
      EXPECT_EQ(player.events(), std::vector<std::string>{});
    }
    player.run(cmd::Play{});
    player.run(Passes{2});
    if (!c.bytes_before_play) {
      EXPECT_TRUE(file->waited_for());
      file->arrive(landing);
      player.run(Passes{2});
    }
    EXPECT_EQ(player.events(), (std::vector<std::string>{event_form("Playing", 0, kA, kMissingTarget),
                                                         event_form("Seeked", 0, kA, kMissingTarget)}));
    const std::vector<double> after = written_from(player, 4);
    EXPECT_EQ(after.empty() ? -1.0 : after.front(), 0.048);
  }
}

}  // namespace
}  // namespace qs
