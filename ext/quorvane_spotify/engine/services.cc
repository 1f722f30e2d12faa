// The seam's one out-of-line member: the display text of a sink error.
#include "engine/services.h"

#include <array>
#include <string_view>

namespace qs {

std::string SinkError::text() const {
  static constexpr std::array<std::string_view, 5> kPrefixes = {
      "Audio Sink Error Not Connected: ",  "Audio Sink Error Connection Refused: ",
      "Audio Sink Error On Write: ",       "Audio Sink Error Invalid Parameters: ",
      "Audio Sink Error Changing State: ",
  };
  std::string text(kPrefixes[static_cast<std::size_t>(kind)]);
  text += message;
  return text;
}

}  // namespace qs
