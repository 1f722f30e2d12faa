#include "playback/player/player_handle.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <chrono>
#include <thread>
#include <vector>

#include "playback/fetch/audio_file.h"
#include "playback/player/testkit/event_forms.h"
#include "playback/player/testkit/fixed_volume.h"
#include "playback/player/testkit/manual_clock.h"
#include "playback/player/testkit/recording_sink.h"
#include "playback/player/testkit/scripted_decoder.h"
#include "playback/player/testkit/scripted_loads.h"
#include "playback/player/testkit/streamed_track.h"
#include "testkit/fake_metadata_api.h"
#include "testkit/eventually.h"
#include "testkit/fake_playback_session.h"
#include "testkit/log_capture.h"
#include "testkit/run_coroutine.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using testkit::event_form;

// Every test uses this one track and compares events through its diagnostic form.
SpotifyUri track() { return *SpotifyUri::from_uri("spotify:track:4uLU6hMCjMI75M1A2tKUQC"); }

// Stands in for the player thread: records each command's debug form, keeps
// event subscribers and answers EmitVolumeChangedEvent with VolumeChanged.
struct StandInPlayer {
  std::vector<std::string> handled;  // read after the join

  PlayerHandle start() {
    auto [sender, receiver] = PlayerCommandChannel::create();
    // The thread's io_context runs this one coroutine, so io.run returns once run ends.
    std::thread thread([this, receiver = std::move(receiver)]() mutable {
      asio::io_context io;
      asio::co_spawn(io, run(std::move(receiver)), asio::detached);
      io.run();
    });
    return PlayerHandle(std::move(sender), std::move(thread),
                        std::make_shared<std::optional<std::string>>());
  }

  asio::awaitable<void> run(PlayerCommandChannel::Receiver commands) {
    std::vector<PlayerEventChannel::Sender> subscribers;
    // An empty optional ends the loop, and with it the thread, after the handle has closed the
    // channel.
    while (std::optional<PlayerCommand> command = co_await commands.receive()) {
      handled.push_back(debug_form(*command));
      if (auto* add = std::get_if<player_commands::AddEventSender>(&*command)) {
        subscribers.push_back(add->sender);
      } else if (auto* emit = std::get_if<player_commands::EmitVolumeChangedEvent>(&*command)) {
        for (const auto& subscriber : subscribers) {
          (void)subscriber.send(player_events::VolumeChanged{emit->volume});
        }
      }
    }
  }
};

TEST(PlayerHandle, QueuedCommandsAreHandledInOrderBeforeTheJoin) {
  StandInPlayer player;
  std::optional<PlayerEventChannel::Receiver> first;
  std::optional<PlayerEventChannel::Receiver> second;
  {
    PlayerHandle handle = player.start();
    // Sent before either registration, so no subscriber may see VolumeChanged(1).
    handle.command(player_commands::EmitVolumeChangedEvent{1});
    first.emplace(handle.event_channel());
    second.emplace(handle.event_channel());
    handle.load(track(), true, 1000);
    handle.seek(2000);
    handle.play();
    handle.pause();
    handle.stop();
    handle.command(player_commands::EmitVolumeChangedEvent{7});
  }
  // One channel carries every command and the destructor joins only after they are handled, so the
  // list matches the call order exactly.
  EXPECT_EQ(player.handled,
            (std::vector<std::string>{
                "EmitVolumeChangedEvent(1)", "AddEventSender", "AddEventSender",
                "Load(" + track().diagnostic() + ", true, 1000)", "Seek(2000)", "Play", "Pause",
                "Stop", "EmitVolumeChangedEvent(7)"}));
  // Each subscriber gets its own copy of the events after its registration only.
  for (auto* receiver : {&*first, &*second}) {
    auto event = receiver->try_receive();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(debug_form(*event), "VolumeChanged(7)");
    EXPECT_TRUE(receiver->is_finished());
  }
}

TEST(PlayerHandle, ReportsAClosedChannelAndTheThreadsFailure) {
  testkit::LogCapture capture;
  {
    auto [sender, receiver] = PlayerCommandChannel::create();
    auto failure = std::make_shared<std::optional<std::string>>();
    // The failure is stored and the receiver dropped before the handle exists, so the very first
    // send already finds the channel closed.
    std::thread thread([receiver = std::move(receiver), failure]() mutable {
      *failure = "Custom { kind: Other, error: \"boom\" }";
      // Dropping the receiver ends the player as a failure would.
      PlayerCommandChannel::Receiver gone = std::move(receiver);
    });
    thread.join();
    // A default std::thread is not joinable, so the destructor skips the join and goes straight to
    // the failure report.
    PlayerHandle handle(std::move(sender), std::thread(), failure);
    handle.play();
  }
  // In this order: play's failed send, the destructor's shutdown line, then the stored failure
  // text.
  EXPECT_EQ(capture.messages("brackmoor_playback::player"),
            (std::vector<std::string>{
                "Player Commands Error: channel closed", "Shutting down player thread ...",
                "Player thread Error: Custom { kind: Other, error: \"boom\" }"}));
}

TEST(PlayerMessages, DebugFormsNameTheMessageAndItsPayload) {
  struct Case {
    PlayerCommand command;
    std::string form;
  };
  const std::string uri = track().diagnostic();
  // Payloads are printed with their values, strings quoted with the inner quote escaped, while the
  // session and callback payloads print as the name alone.
  const Case cases[] = {
      {player_commands::Load{track(), false, 0}, "Load(" + uri + ", false, 0)"},
      {player_commands::Preload{track()}, "Preload(" + uri + ")"},
      {player_commands::SetSession{nullptr}, "SetSession"},
      {player_commands::SetSinkEventCallback{std::nullopt}, "SetSinkEventCallback"},
      {player_commands::EmitSessionClientChangedEvent{"a", "b\"", "c", "d"},
       R"(EmitSessionClientChangedEvent("a", "b\"", "c", "d"))"},
      {player_commands::EmitRepeatChangedEvent{true, false}, "EmitRepeatChangedEvent(true, false)"},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_form(c.command), c.form);
  EXPECT_EQ(debug_form(PlayerEvent{player_events::Seeked{3, track(), 500}}),
            "Seeked(3, " + uri + ", 500)");
  EXPECT_EQ(debug_form(PlayerEvent{player_events::TrackChanged{}}), "TrackChanged");
}

// The debug forms of the events received until one reads `last` (10 s at most).
std::vector<std::string> events_until(PlayerEventChannel::Receiver& events, const std::string& last) {
  std::vector<std::string> forms;
  // Polls without blocking and sleeps 1 ms when nothing is queued; on the deadline it returns what
  // it has, so callers that compare back() notice a missing last event.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::optional<PlayerEvent> event = events.try_receive()) {
      forms.push_back(debug_form(*event));
      if (forms.back() == last) break;
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  return forms;
}

SinkBuilder recording_sink(const std::shared_ptr<testkit::RecordingSink::Control>& control) {
  // Every sink the player builds shares one Control, which the test reads afterwards.
  return [control] { return std::make_unique<testkit::RecordingSink>(control); };
}

TEST(PlayerThread, PlaysALoadedTrackWithEventsAndScaledSamples) {
  // Four packets of four samples, decoded at 0, 1000, 2000 and 3000 ms.
  const std::vector<std::vector<double>> decoded = {
      {0.9, -0.9, 0.3, 0.2}, {0.99, 0.5, -0.99, -0.1}, {0.0, 0.7, 0.7, -0.7}, {0.25, -0.95, 0.95, 0.0}};
  testkit::TrackShape shape;
  // A positive track gain; the check further down expects it to raise the level by a factor above
  // 1.5.
  shape.normalisation_data.track_gain_db = 4.0;
  auto loads = testkit::ScriptedLoads::create([&](const testkit::LoadRequest& request) {
    std::vector<testkit::DecoderStep> steps;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
      steps.push_back(testkit::samples_at(static_cast<std::uint32_t>(i) * 1000, decoded[i]));
    }
    return testkit::loaded_track(request.track_id, std::make_unique<testkit::ScriptedDecoder>(steps), shape);
  });
  auto clock = std::make_shared<testkit::ManualClock>();
  auto sink = std::make_shared<testkit::RecordingSink::Control>();
  // Every packet takes a second and a millisecond to play: just over the
  // interval of position updates.
  sink->after_write([clock] { clock->advance(1001ms); });
  const PlayerConfig config;
  std::vector<std::string> events;
  {
    PlayerHandle player = PlayerHandle::create(config, nullptr, recording_sink(sink),
                                               std::make_unique<testkit::FixedVolume>(0.5),
                                               PlayerSeams{loads->load_fn(), nullptr, testkit::ManualClock::reader(clock)});
    PlayerEventChannel::Receiver receiver = player.event_channel();
    player.load(track(), true, 0);
    events = events_until(receiver, event_form("EndOfTrack", 0, track()));
  }
  EXPECT_EQ(events, (std::vector<std::string>{
                        "PlayRequestIdChanged(0)", event_form("Loading", 0, track(), 0), "TrackChanged",
                        event_form("Playing", 0, track(), 0), event_form("PositionUpdate", 0, track(), 1000),
                        event_form("PositionUpdate", 0, track(), 2000), event_form("PositionUpdate", 0, track(), 3000),
                        event_form("EndOfTrack", 0, track())}));

  // The decoder's samples through the track's factor, the volume and one
  // limiter that carries over from packet to packet.
  const double factor = normalisation_factor(shape.normalisation_data, config, false);
  EXPECT_GT(factor, 1.5);
  // One limiter across the four packets, applied in order to copies of the decoded data; exact
  // equality needs the same order and the same carried state.
  LimiterState limiter;
  std::vector<std::vector<double>> expected = decoded;
  for (std::vector<double>& samples : expected) normalise_samples(samples, factor, 0.5, config, limiter);
  EXPECT_EQ(sink->record().packets, expected);
}

TEST(PlayerThread, LoadsThatEndWhileThePlayerWaitsWakeIt) {
  // Without a factory, each load stays pending until the test calls finish with its request index.
  auto loads = testkit::ScriptedLoads::create();
  const SpotifyUri next = *SpotifyUri::from_uri("spotify:track:6rqhFgbbKwnb9MLmUQDhG6");
  PlayerHandle player = PlayerHandle::create(PlayerConfig(), nullptr,
                                             recording_sink(std::make_shared<testkit::RecordingSink::Control>()),
                                             std::make_unique<testkit::FixedVolume>(),
                                             PlayerSeams{loads->load_fn(), nullptr, nullptr});
  PlayerEventChannel::Receiver events = player.event_channel();
  player.load(track(), false, 0);
  // The preload makes a second request, so the loop below waits for two.
  player.command(player_commands::Preload{next});
  ASSERT_EQ(events_until(events, event_form("Loading", 0, track(), 0)).back(), event_form("Loading", 0, track(), 0));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (loads->requests().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(loads->requests().size(), 2u);

  // Finishing the first load wakes the idle player; start_playing was false, so it reports Paused
  // at 0.
  loads->finish(0, testkit::loaded_track(track(), std::make_unique<testkit::ScriptedDecoder>()));
  EXPECT_EQ(events_until(events, event_form("Paused", 0, track(), 0)),
            (std::vector<std::string>{"TrackChanged", event_form("Paused", 0, track(), 0)}));
  // The preload's end is announced on its own, as PreloadReady.
  loads->finish(1, testkit::loaded_track(next, std::make_unique<testkit::ScriptedDecoder>()));
  const std::string ready = "PreloadReady(" + next.diagnostic() + ")";
  EXPECT_EQ(events_until(events, ready), std::vector<std::string>{ready});
}

// The seek's read-ahead is asked for, whatever plays meanwhile.
TEST(PlayerThread, ASeekWhilePlayingAsksForTheBytesAheadOfTheReader) {
  // Only the executor is needed; nothing runs here, and the thread below does the downloading.
  asio::io_context runtime;  // the session's, where the download would run; never run here
  auto [fetch_commands, fetch_requests] = UnboundedChannel<FetchCommand>::create();
  // A 10,000,000-byte file at 40960 bytes a second.
  auto shared = std::make_shared<StreamedFileShared>("https://cdn.invalid/a", 10'000'000, 40960,
                                                     AudioFetchParams::get(), runtime.get_executor());
  {
    // The file's first range, as a load leaves it: playing needs no fetch.
    quorvane::MutexLock lock(shared->status_mutex);
    // The first minimum_request_size bytes count as downloaded, as a load leaves them.
    shared->download_status.downloaded.add_range(ByteRange{0, AudioFetchParams::get().minimum_request_size});
  }
  // Downloads whatever is asked for, until the test ends.
  std::atomic<bool> done{false};
  std::vector<ByteRange> asked;
  std::atomic<std::size_t> asked_count{0};
  // Records each requested range, marks it downloaded under the status lock, and notifies waiting
  // readers.
  std::thread download([&, requests = std::move(fetch_requests)]() mutable {
    while (!done.load()) {
      std::optional<FetchCommand> command = requests.try_receive();
      if (!command) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      asked.push_back(command->range);
      // The atomic count is what the main thread polls; asked is read only after the join.
      ++asked_count;
      quorvane::MutexLock lock(shared->status_mutex);
      shared->download_status.downloaded.add_range(command->range);
      shared->notify_changed();
    }
  });

  std::vector<testkit::DecoderStep> steps;
  // One hundred packets of two samples, one every 1000 ms up to 99 s, so a seek to 60 s lands
  // inside the track.
  for (std::uint32_t position = 0; position < 100'000; position += 1000) {
    steps.push_back(testkit::samples_at(position, {0.1, 0.1}));
  }
  auto loads = testkit::ScriptedLoads::create([&, &commands = fetch_commands](const testkit::LoadRequest& request) {
    return testkit::loaded_track(request.track_id, std::make_unique<testkit::ScriptedDecoder>(steps), {},
                                 FetchController(commands, shared));
  });
  // A queue of one packet: the player is held as soon as a packet has not been taken.
  auto queue = std::make_shared<testkit::BlockingSink::Queue>(1);
  std::vector<std::string> events;
  {
    PlayerHandle player = PlayerHandle::create(
        PlayerConfig(), nullptr, [queue] { return std::make_unique<testkit::BlockingSink>(queue); },
        std::make_unique<testkit::FixedVolume>(), PlayerSeams{loads->load_fn(), nullptr, nullptr});
    PlayerEventChannel::Receiver receiver = player.event_channel();
    player.load(track(), true, 0);
    ASSERT_TRUE(queue->take(10s));  // playing, and held by the full sink
    player.seek(60'000);
    // The seek is handled between two packets, once the sink has room.
    std::optional<std::vector<double>> packet;
    // Taking more packets gives the player room, so it handles the seek between two packets.
    for (int i = 0; i < 3; ++i) packet = queue->take(10s);
    events = events_until(receiver, event_form("Seeked", 0, track(), 60'000));
    queue->close();
  }
  // The player asks just after it says Seeked, and waits for nobody.
  testkit::eventually([&] { return asked_count.load() > 0; });
  done = true;
  download.join();
  EXPECT_EQ(events.back(), event_form("Seeked", 0, track(), 60'000));
  ASSERT_FALSE(asked.empty());
  // 5 s ahead at the file's 40960 bytes a second.
  EXPECT_EQ(asked.front().length, 204'800u);
}

// A player thread playing a streamed file (testkit::StreamedTrack) of 64
// one-second packets, whose first four came with the load, and so did the
// packet at 32 s; its reads wait `limit` at most.
struct StreamedPlayer {
  static constexpr std::uint64_t kPacket = testkit::StreamedTrack::kPacketBytes;
  // 64 packets, one per second, so bytes_per_second below equals kPacket.
  static constexpr std::uint64_t kSize = 64 * kPacket;

  // loads and sink are declared before handle and so are built before this initializer reads them;
  // reordering the fields would hand it unbuilt members.
  explicit StreamedPlayer(std::chrono::milliseconds limit)
      : handle(PlayerHandle::create(PlayerConfig(), nullptr, recording_sink(sink),
                                    std::make_unique<testkit::FixedVolume>(),
                                    PlayerSeams{loads->load_fn(), nullptr, nullptr})),
        events(handle.event_channel()) {
    AudioFetchParams params = AudioFetchParams::get();
    // A copy carrying the read limit, given only to this file.
    params.download_timeout = limit;
    handle.load(track(), true, 0);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (loads->requests().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    file = std::make_unique<testkit::StreamedTrack>(kSize, params, loads->stop_of(0));
    loaded_at = std::chrono::steady_clock::now();
    // Packets 0 to 3 arrive, then the packet at 32 s; everything between is missing.
    file->arrive({0, 4 * kPacket});
    file->arrive({32 * kPacket, kPacket});
    testkit::TrackShape shape;
    shape.duration_ms = 64000;
    shape.bytes_per_second = kPacket;
    // 64000 ms at kPacket bytes a second matches the 64 packets.
    loads->finish(0, testkit::loaded_track(track(), file->decoder(), shape, file->controller()));
  }

  // Whether the player, having played the first four packets, waits for the
  // bytes after them.
  bool starved() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Both conditions must hold: the reader is waiting, and exactly the four arrived packets were
    // written. It gives up after 10 s.
    while (!(file->waited_for() && sink->record().packets.size() == 4)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // The first sample of every packet written.
  std::vector<double> written() const {
    std::vector<double> firsts;
    // The cases expect 0.032 for the packet at 32 s and 0.004 for the fifth, so the first sample
    // tells which packet played.
    for (const std::vector<double>& packet : sink->record().packets) firsts.push_back(packet.front());
    return firsts;
  }

  std::shared_ptr<testkit::ScriptedLoads> loads = testkit::ScriptedLoads::create();
  std::shared_ptr<testkit::RecordingSink::Control> sink = std::make_shared<testkit::RecordingSink::Control>();
  std::unique_ptr<testkit::StreamedTrack> file;
  PlayerHandle handle;
  PlayerEventChannel::Receiver events;
  std::chrono::steady_clock::time_point loaded_at;
};

// While the playing track waits for the bytes its decoder reads next, the
// player thread does not block: a command is answered long before the
// reader's limit could end the track, bytes that come wake the player, and
// leaving the track stops its file's download.
TEST(PlayerThread, ACommandWhileThePlayingTrackWaitsForBytesIsAnsweredFirst) {
  const SpotifyUri other = *SpotifyUri::from_uri("spotify:track:6rqhFgbbKwnb9MLmUQDhG6");
  struct Case {
    std::string name;
    PlayerCommand command;
    std::string answer;  // the event that answers it
    bool leaves_the_track;
    std::optional<PlayerCommand> then;  // sent once it is answered
    // Once the bytes come, playback goes on with this packet (its first sample).
    std::optional<double> plays_on_with;
    int packets = 4;  // played once it is answered
  };
  // Stop and the other track leave the track. The seek lands on the packet at 32 s, which already
  // came, so a fifth packet is read at once. Pause answers at 3000 ms, and Play resumes with the
  // fifth packet once bytes come.
  const Case cases[] = {
      {"Stop", player_commands::Stop{}, event_form("Stopped", 0, track()), true, std::nullopt, std::nullopt},
      {"AnotherTrack", player_commands::Load{other, true, 0}, event_form("Loading", 1, other, 0), true, std::nullopt,
       std::nullopt},
      // The landing's packet came: it plays at once.
      {"Seek", player_commands::Seek{32000}, event_form("Seeked", 0, track(), 32000), false, std::nullopt, 0.032, 5},
      {"Pause", player_commands::Pause{}, event_form("Paused", 0, track(), 3000), false, player_commands::Play{},
       0.004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A read that blocked would end the track after 3 s, before the answer.
    StreamedPlayer player(3000ms);
    ASSERT_TRUE(player.starved());
    // Drains everything up to Playing, so the search for the answer starts after it.
    events_until(player.events, event_form("Playing", 0, track(), 0));

    const auto sent = std::chrono::steady_clock::now();
    player.handle.command(c.command);
    const std::vector<std::string> seen = events_until(player.events, c.answer);
    const auto answered_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
    ::testing::Test::RecordProperty(c.name + "_answered_ms", static_cast<int>(answered_ms));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), c.answer);
    // No Unavailable: the waiting read did not end the track before the answer.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), event_form("Unavailable", 0, track())), 0);
    // The track is dropped, stopping its file, just after the event goes out.
    if (c.leaves_the_track) {
      EXPECT_TRUE(testkit::eventually([&] { return player.file->stopped(); }));
    } else {
      EXPECT_FALSE(player.file->stopped());
    }
    // Four packets read, or five when the seek's packet was already there.
    EXPECT_TRUE(testkit::eventually([&] { return player.file->packets() == c.packets; }));
    EXPECT_EQ(player.file->packets(), c.packets);
    if (c.then) player.handle.command(*c.then);
    if (c.plays_on_with) {
      // Every byte arrives; the fifth packet written shows where playback went on.
      player.file->arrive({0, StreamedPlayer::kSize});
      EXPECT_TRUE(testkit::eventually([&] { return player.written().size() >= 5; }));
      ASSERT_GE(player.written().size(), 5u);
      EXPECT_EQ(player.written()[4], *c.plays_on_with);
    }
  }
}

// No byte for the reader's limit: the track ends with the reason a read that
// waited gave, and not before the limit.
TEST(PlayerThread, NoByteForTheReadersLimitEndsThePlayingTrackAsAReadThatWaited) {
  constexpr auto kLimit = 300ms;
  // Measured from before the file exists, so a track that ends after the limit still shows the
  // full wait.
  const auto before_bytes = std::chrono::steady_clock::now();
  StreamedPlayer player(kLimit);
  ASSERT_TRUE(player.starved());
  std::optional<player_events::Unavailable> unavailable;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!unavailable && std::chrono::steady_clock::now() < deadline) {
    std::optional<PlayerEvent> event = player.events.try_receive();
    if (!event) {
      std::this_thread::sleep_for(1ms);
    } else if (auto* found = std::get_if<player_events::Unavailable>(&*event)) {
      unavailable = *found;
    }
  }
  const auto ended = std::chrono::steady_clock::now() - before_bytes;
  ::testing::Test::RecordProperty("ended_after_ms",
                                  static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(ended).count()));
  ASSERT_TRUE(unavailable);
  // The reason a read that waited past its limit gives.
  EXPECT_EQ(unavailable->reason, "PackageDecoder(\"wait timeout exceeded\")");
  EXPECT_GE(ended, kLimit);
  // What had come played first.
  EXPECT_EQ(player.file->packets(), 4);
}

TEST(PlayerThread, DroppingTheHandleWaitsForTheLoadsStillRunning) {
  testkit::LogCapture log;
  auto catalogue = std::make_shared<testkit::FakeMetadataApi>();
  // The metadata call fails only after 300 ms, so the load is still running when the handle is
  // dropped just after load.
  catalogue->set_answer(testkit::FakeMetadataApi::Answer::failure(ErrorKind::kUnavailable, "down"));
  catalogue->set_delay(300ms);
  auto session = testkit::FakePlaybackSession::create();
  session->set_metadata(catalogue);
  {
    PlayerHandle player = PlayerHandle::create(PlayerConfig(), session,
                                               recording_sink(std::make_shared<testkit::RecordingSink::Control>()),
                                               std::make_unique<testkit::FixedVolume>());
    player.load(track(), true, 0);
  }
  // The load's last line comes before the player thread's.
  const std::vector<std::string> lines = log.messages("brackmoor_playback::player");
  // The two threads' lines, each in its own order.
  for (const auto& chain : std::vector<std::vector<std::string_view>>{
           {"Normalisation Type: Auto", "new Player [", "command=Load(", "drop PlayerInternal[",
            "PlayerInternal thread finished."},
           {"Normalisation Type: Auto", "Shutting down player thread ...", "drop PlayerInternal["}}) {
    // next is not reset between expected lines, so each chain must appear in order, while the two
    // chains may interleave.
    std::size_t next = 0;
    for (const std::string_view expected : chain) {
      while (next < lines.size() && !lines[next].starts_with(expected)) ++next;
      EXPECT_LT(next, lines.size()) << "missing or out of order: " << expected;
    }
  }
  const auto failed = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("Unable to load audio item: ");
  });
  const auto finished = std::find(lines.begin(), lines.end(), "PlayerInternal thread finished.");
  ASSERT_NE(failed, lines.end());
  ASSERT_NE(finished, lines.end());
  // The load's failure is logged before the thread finishes, which shows that the join waited for
  // the load.
  EXPECT_LT(failed, finished);
  // Exactly one metadata request: the dropped handle did not retry or cancel into a second one.
  EXPECT_EQ(catalogue->calls().size(), 1u);
  // The session stops only after the handle is gone, since the load ran its request on the
  // session's runtime.
  session->shutdown();
}

TEST(PlayerThread, AFailureOfTheThreadIsReportedWhenTheHandleGoes) {
  testkit::LogCapture log;
  {
    // The sink builder throws inside the thread; its message becomes the stored failure.
    PlayerHandle player = PlayerHandle::create(
        PlayerConfig(), nullptr, []() -> std::unique_ptr<Sink> { throw std::runtime_error("no audio device"); },
        std::make_unique<testkit::FixedVolume>());
    player.play();
  }
  const std::vector<std::string> lines = log.messages("brackmoor_playback::player");
  ASSERT_FALSE(lines.empty());
  // The failure comes last, from the destructor after the join, whatever play's send found.
  EXPECT_EQ(lines.back(), "Player thread Error: no audio device");
}

}  // namespace
}  // namespace qs
