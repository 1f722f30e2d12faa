// What the player drives to turn an audio file into 64-bit float PCM: packets
// of interleaved stereo samples with their positions, and seeks.
//
// A decoder the player holds never waits for bytes of a file that have not
// come: a seek or packet fails with bytes_missing_error() instead, having
// lost nothing, and once the bytes are there the same call goes on (a seek is
// asked again with its position). `next_read_size` says how many bytes the
// next one reads, so that its caller can wait for them first.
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
  // How many bytes from its source's position on the next packet reads at
  // most, or a seek that met missing bytes when it is asked again: the
  // container's own word where it has one, else the most one packet has
  // read. 0 when it needs none. Not const: a decoder may look at the bytes
  // of its source that are here (a page's header), which uses the source's
  // read handle.
  virtual std::uint64_t next_read_size() { return 0; }
};

// Diagnostic form PackageDecoder("text").
Error decoder_error(std::string text);

// Unavailable "the bytes to decode have not come yet": a seek or packet that
// may be asked again (see above).
Error bytes_missing_error();
bool is_bytes_missing(const Error& error);

}  // namespace qs
