#include "playback/player/player_fatal.h"

#include <atomic>
#include <cstdlib>

#include "base/logging.h"
#include "base/platform/platform.h"

namespace qs {

namespace {

std::atomic<FatalLineWriter> fatal_writer{nullptr};

}  // namespace

void set_player_fatal_writer(FatalLineWriter writer) noexcept { fatal_writer.store(writer); }

void player_fatal(std::string_view text) noexcept {
  QS_LOG_ERROR("brackmoor_playback::player", "{}", text);
  platform::write_to_stderr(text);
  platform::write_to_stderr("\n");
  if (FatalLineWriter writer = fatal_writer.load()) writer(text);
  std::_Exit(1);
}

}  // namespace qs
