/*
 * Builds the decoder's Aborted error and the Unavailable "bytes missing" error, and recognizes the
 * latter by the type of its cause.
 */
#include <memory>
#include <string>
#include <utility>

#include "playback/audio_decoder.h"

namespace qs {
namespace {

class BytesMissingCause final : public ErrorCause {
 public:
  std::string text() const override { return "the bytes to decode have not come yet"; }
  std::string diagnostic() const override { return "BytesMissing"; }
};

}  // namespace

Error decoder_error(std::string text) {
  // Quoted before concatenation, which copies text, so both the message and the quoted form hold
  // the full text.
  std::string quoted = debug_quote(text);
  return Error(ErrorKind::kAborted,
               std::make_unique<ComponentError>("PackageDecoder", "FFmpeg Decoder Error: " + text,
                                                std::move(quoted)));
}

Error bytes_missing_error() { return Error(ErrorKind::kUnavailable, std::make_unique<BytesMissingCause>()); }

// Matches by the dynamic type of the cause, not by its text, so only errors made by
// bytes_missing_error are recognized.
bool is_bytes_missing(const Error& error) { return dynamic_cast<const BytesMissingCause*>(&error.error()) != nullptr; }

}  // namespace qs
