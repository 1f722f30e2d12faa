/*
 * Turns a sink failure into the line the player logs: a fixed prefix chosen by the error's kind,
 * then the sink's own text unchanged.
 */
#include "playback/sink_error.h"

#include <string_view>

namespace qs {
namespace {

std::string_view prefix(SinkError::Kind kind) {
  switch (kind) {
    case SinkError::Kind::kNotConnected: return "Audio Sink Error Not Connected: ";
    case SinkError::Kind::kConnectionRefused: return "Audio Sink Error Connection Refused: ";
    case SinkError::Kind::kOnWrite: return "Audio Sink Error On Write: ";
    case SinkError::Kind::kInvalidParameters: return "Audio Sink Error Invalid Parameters: ";
    case SinkError::Kind::kChangingState: return "Audio Sink Error Changing State: ";
  }
  // Reached only by a kind value outside the five listed, since the switch has no default.
  return "Audio Sink Error: ";
}

}  // namespace

std::string SinkError::text() const {
  std::string out(prefix(kind_));
  out += text_;
  return out;
}

}  // namespace qs
