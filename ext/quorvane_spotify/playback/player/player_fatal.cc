#include "playback/player/player_fatal.h"

#include <cstdlib>

#include "base/logging.h"

namespace qs {

void player_fatal(std::string_view text) noexcept {
  QS_LOG_ERROR("brackmoor_playback::player", "{}", text);
  std::_Exit(1);
}

}  // namespace qs
