// What the player drives to turn an audio file into 64-bit float PCM: packets
// of interleaved stereo samples with their positions, and seeks.
//
// Errors are DecoderErrors (kind Aborted): "FFmpeg Decoder Error: <text>".
//
// Threading: one thread at a time; a decoder may move between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "playback/audio_packet.h"

namespace qs {

struct PacketPosition {
  // The packet's first frame, in milliseconds from the track's start.
  std::uint32_t position_ms = 0;
  // One or more malformed packets were dropped before this one within the
  // same next_packet call.
  bool skipped = false;

  bool operator==(const PacketPosition&) const = default;
};

struct DecodedPacket {
  PacketPosition position;
  AudioPacket packet;
};

class AudioDecoder {
 public:
  virtual ~AudioDecoder() = default;
  // The position actually reached, which can lie before the requested one.
  virtual Result<std::uint32_t> seek(std::uint32_t position_ms) = 0;
  // Nothing at the end of the stream.
  virtual Result<std::optional<DecodedPacket>> next_packet() = 0;
  // Bytes read from the source and not used yet: the decoder goes on with
  // these before it reads again. 0 when it keeps none.
  virtual std::uint64_t buffered_bytes() const { return 0; }
};

// Diagnostic form PackageDecoder("text").
Error decoder_error(std::string text);

}  // namespace qs
