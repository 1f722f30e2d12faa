#include "playback/player/player_fatal.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/logging.h"
#include "base/platform/platform.h"
#include "playback/log_targets.h"

namespace qs {

namespace {

std::atomic<FatalLineWriter> fatal_writer{nullptr};

// Like every line of the library for its host, it says who speaks.
constexpr std::string_view kFatalLinePrefix = "[spotify] the player ends the process: ";

}  // namespace

void set_player_fatal_writer(FatalLineWriter writer) noexcept { fatal_writer.store(writer); }

void player_fatal(std::string_view text) noexcept {
  QS_LOG_ERROR(kPlayerLogTarget, "{}", text);
  std::string line(kFatalLinePrefix);
  line.append(text);
  platform::write_to_stderr(line + "\n");
  if (FatalLineWriter writer = fatal_writer.load()) writer(line);
  std::_Exit(1);
}

}  // namespace qs
