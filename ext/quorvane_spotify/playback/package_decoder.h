// The decoder of Ogg Vorbis, MP3 and FLAC files on FFmpeg: opens 44.1 kHz
// stereo streams only and yields interleaved f64 packets, gapless.
//
// Only the ogg, mp3 and flac containers and the Vorbis, MPEG layer 1-3 and
// FLAC decoders are allowed to see the bytes, whatever the file claims.
//
// Errors (DecoderError, kind Aborted): FFmpeg's own text when a stream is not
// recognised or fails to decode, the source's I/O error text when a read
// fails, and the texts of the open checks ("Unsupported sample rate: 48000",
// "Unsupported number of channels: 0b00000000000000000000000000000100").
// A malformed packet is skipped with a warning; the end of the input ends the
// stream without an error. Its reads wait for the bytes (ByteSource::read)
// until it is told to stop waiting, as a load hands it to the player; from
// then on it reads only the bytes that are there (ByteSource::read_present):
// a seek or packet that meets missing bytes fails with bytes_missing_error()
// and is asked again later (audio_decoder.h), and a packet whose reader had
// taken part of its input lands back where the next frame starts, as a seek
// does, sample for sample.
//
// Threading: one thread at a time; movable between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "playback/audio_decoder.h"
#include "playback/fetch/byte_source.h"
#include "playback/tag_revision.h"

namespace qs {

// What the caller knows of a stream's type; steers the probe.
struct DecoderHint {
  std::optional<std::string> extension;  // "mp3"
  std::optional<std::string> mime_type;  // "audio/ogg"
};

class PackageDecoder final : public AudioDecoder {
 public:
  static Result<std::unique_ptr<PackageDecoder>> open(std::unique_ptr<ByteSource> source,
                                                      DecoderHint hint);
  ~PackageDecoder() override;
  PackageDecoder(const PackageDecoder&) = delete;
  PackageDecoder& operator=(const PackageDecoder&) = delete;

  // From now on no read waits (see above).
  void stop_waiting_for_bytes();

  Result<std::uint32_t> seek(std::uint32_t position_ms) override;
  Result<std::optional<DecodedPacket>> next_packet() override;
  // Ogg: none while the page read last holds another packet, else the pages
  // up to the next packet's end; other containers: the most one packet has
  // read. Less what the read buffer holds. Ogg: looks at the page headers
  // that are here.
  std::uint64_t next_read_size() override;

  // The newest tag revision: an Ogg stream's comments, else the container's
  // tags; nothing when there are none.
  std::optional<TagRevision> newest_tags() const;

 private:
  struct State;
  explicit PackageDecoder(std::unique_ptr<State> state);
  void begin_step();
  std::unique_ptr<State> state_;
};

}  // namespace qs
