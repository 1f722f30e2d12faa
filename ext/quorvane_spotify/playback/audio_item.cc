#include "playback/audio_item.h"

#include <fmt/format.h>

#include <memory>
#include <string>

namespace qs {

Error audio_item_error(AudioItemError reason, std::int32_t duration) {
  switch (reason) {
    case AudioItemError::kNonPlayable:
      return Error(ErrorKind::kUnavailable, std::make_unique<ComponentError>(
                                                "NonPlayable", "audio item is non-playable when it should be"));
    case AudioItemError::kInvalidDuration:
      return Error(ErrorKind::kUnavailable,
                   std::make_unique<ComponentError>("InvalidDuration",
                                                    fmt::format("audio item duration can not be: {}", duration),
                                                    std::to_string(duration)));
    case AudioItemError::kExplicitContentFiltered:
      break;
  }
  return Error(ErrorKind::kUnavailable,
               std::make_unique<ComponentError>("ExplicitContentFiltered",
                                                "track is marked as explicit, which client setting forbids"));
}

}  // namespace qs
