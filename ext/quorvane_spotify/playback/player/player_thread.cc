/*
 * Runs one player on the calling thread. It numbers the player, builds its sink, converter, local
 * file index and one-thread io_context, and wires the load functions from the test seams or a
 * shared TrackLoads. It then constructs PlayerInternal, starts it and runs the io_context until it
 * has no work left. run_player_thread turns any escaping exception into text in the shared failure
 * slot.
 */
#include "playback/player/player_thread.h"

#include <asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "base/logging.h"
#include "playback/local_file_lookup.h"
#include "playback/log_targets.h"
#include "playback/player/player_fatal.h"
#include "playback/player/track_loads.h"

namespace qs {
namespace {

// A process-wide counter; fetch_add gives each player a distinct id from 0 up, used in the logs
// and handed on in the parts.
std::atomic<std::uint64_t> g_next_player_id{0};

std::unique_ptr<asio::io_context> make_runtime() {
  try {
    // The concurrency hint of 1 matches the single thread that calls run on this io_context.
    return std::make_unique<asio::io_context>(1);
  } catch (const std::exception& error) {
    player_fatal(fmt::format("failed to build the player's io_context: {}", error.what()));
  }
}

void run_player(PlayerCommandChannel::Receiver commands, PlayerThreadSetup setup) {
  const std::uint64_t player_id = g_next_player_id.fetch_add(1);
  QS_LOG_DEBUG(kPlayerLogTarget, "new Player [{}]", player_id);
  std::unique_ptr<Sink> sink = setup.sink_builder();
  auto converter = std::make_unique<Converter>(setup.config.ditherer);
  auto local_files =
      std::make_shared<const LocalFileLookup>(LocalFileLookup::scan(setup.config.local_file_directories));

  std::unique_ptr<asio::io_context> runtime = make_runtime();
  PlayerParts parts;
  parts.config = setup.config;
  parts.session = std::move(setup.session);
  parts.sink = std::move(sink);
  parts.volume = std::move(setup.volume_source);
  parts.converter = std::move(converter);
  parts.player_id = player_id;
  // When a test supplies load, both load and join_loads come from the seams, and the scanned local
  // files go unused.
  if (setup.seams.load) {
    parts.load = std::move(setup.seams.load);
    parts.join_loads = std::move(setup.seams.join_loads);
  } else {
    // Both lambdas capture the same shared TrackLoads, so it lives as long as either function
    // does; join_loads waits on that object's load threads.
    auto loads = std::make_shared<TrackLoads>(setup.config, std::move(local_files));
    parts.load = [loads](const SpotifyUri& track_id, std::uint32_t position_ms,
                         std::shared_ptr<PlaybackSession> session) {
      return loads->start(track_id, position_ms, std::move(session));
    };
    parts.join_loads = [loads] { loads->join_all(); };
  }
  // Without a test clock, parts.clock keeps whatever PlayerParts sets by default.
  if (setup.seams.clock) parts.clock = std::move(setup.seams.clock);

  {
    // The inner scope destroys internal as soon as run returns, before the finished log and before
    // the io_context whose executor it holds.
    PlayerInternal internal(std::move(commands), runtime->get_executor(), std::move(parts));
    internal.start();
    runtime->run();
  }
  QS_LOG_DEBUG(kPlayerLogTarget, "PlayerInternal thread finished.");
}

}  // namespace

void run_player_thread(PlayerCommandChannel::Receiver commands, PlayerThreadSetup setup,
                       PlayerThreadFailure failure) noexcept {
  // This function is noexcept, so every exception has to stop here; one not derived from
  // std::exception is recorded only as "unknown exception".
  try {
    run_player(std::move(commands), std::move(setup));
  } catch (const std::exception& error) {
    *failure = error.what();
  } catch (...) {
    *failure = "unknown exception";
  }
}

}  // namespace qs
