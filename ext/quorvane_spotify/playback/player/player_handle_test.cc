#include "playback/player_handle.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <vector>

#include "testkit/log_capture.h"
#include "testkit/run_coroutine.h"

namespace qs {
namespace {

using namespace std::chrono_literals;

SpotifyUri track() { return *SpotifyUri::from_uri("spotify:track:4uLU6hMCjMI75M1A2tKUQC"); }

// Stands in for the player thread: records each command's debug form, keeps
// event subscribers and answers EmitVolumeChangedEvent with VolumeChanged.
struct StandInPlayer {
  std::vector<std::string> handled;  // read after the join

  PlayerHandle start() {
    auto [sender, receiver] = PlayerCommandChannel::create();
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
    std::thread thread([receiver = std::move(receiver), failure]() mutable {
      *failure = "Custom { kind: Other, error: \"boom\" }";
      // Dropping the receiver ends the player as a failure would.
      PlayerCommandChannel::Receiver gone = std::move(receiver);
    });
    thread.join();
    PlayerHandle handle(std::move(sender), std::thread(), failure);
    handle.play();
  }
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

}  // namespace
}  // namespace qs
