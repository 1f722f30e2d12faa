// A track whose file streams as the test lets it: the file's shared state
// with its controller, the ranges the reader side asked for, and a decoder
// that reads the file as the real one does. Its packet n is the file's
// slice [n × kPacketBytes, (n + 1) × kPacketBytes) at n seconds, first
// sample n / 1000, and it says so (next_read_size). It reads into a buffer
// of 64 KiB, taking what is there from the read position on; it never
// waits: a seek or packet whose bytes are missing fails with
// bytes_missing_error() (a stopped download: "the download was stopped").
//
//   testkit::StreamedTrack file(1 << 20, params, loads->stop_of(0));
//   loads->finish(0, testkit::loaded_track(uri, file.decoder(), shape, file.controller()));
//   file.arrive({0, 65536});
//
// Threading: the player's thread decodes; the test lets bytes arrive and
// reads the requests from one thread of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <vector>

#include "playback/audio_decoder.h"
#include "playback/fetch/audio_file.h"
#include "playback/fetch/fetch_params.h"
#include "playback/fetch/streamed_file_shared.h"

namespace qs::testkit {

class StreamedTrack {
 public:
  static constexpr std::uint64_t kPacketBytes = 16384;  // and the file's bytes a second

  // `load_stop`: the stop of the load the file belongs to, which it watches.
  StreamedTrack(std::uint64_t file_size, const AudioFetchParams& params, std::stop_token load_stop = {});

  // A decoder of the file from its start; each is its own reader.
  std::unique_ptr<AudioDecoder> decoder() const;
  FetchController controller() const;

  // The bytes are downloaded; a reader waiting for them goes on.
  void arrive(ByteRange range);
  // Every range the reader side asked for so far, in order.
  std::vector<ByteRange> requests();
  // Whether the download was stopped.
  bool stopped() const;
  // Whether the reader side waits for bytes.
  bool waited_for() const;
  // Packets the decoders gave.
  int packets() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::vector<ByteRange> requests_;
};

}  // namespace qs::testkit
