#include <memory>
#include <string>
#include <utility>

#include "playback/audio_decoder.h"

namespace qs {

Error decoder_error(std::string text) {
  std::string quoted = debug_quote(text);
  return Error(ErrorKind::kAborted,
               std::make_unique<ComponentError>("PackageDecoder", "FFmpeg Decoder Error: " + text,
                                                std::move(quoted)));
}

}  // namespace qs
