// Enciphered frames under fixed keys, fed to the decoder in pieces of any
// size: frames the encoder made come back as they went in; raw bytes end in
// a MAC mismatch or a wait for more, never in a read past the input.
//
// Input: a mode byte; round trip: a piece size, then frames (type, u16
// length, payload); raw: a piece size, then the wire bytes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "base/byte_queue.h"
#include "fuzz_input.h"
#include "session/ap/ap_frame_codec.h"

using namespace qs;

namespace {

constexpr std::array<std::uint8_t, kApKeySize> kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                                        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

struct Frame {
  std::uint8_t type;
  std::vector<std::uint8_t> payload;
};

// Decodes `wire`, handed over `piece` bytes at a time; stops at the first error.
std::vector<Frame> decode_in_pieces(std::span<const std::uint8_t> wire, std::size_t piece, bool* failed) {
  ApFrameDecoder decoder(kKey);
  ByteQueue input;
  std::vector<Frame> frames;
  *failed = false;
  for (std::size_t at = 0; at < wire.size() && !*failed; at += piece) {
    input.append(wire.subspan(at, std::min(piece, wire.size() - at)));
    for (;;) {
      auto decoded = decoder.decode(input);
      if (!decoded) {
        *failed = true;
        break;
      }
      if (!decoded->has_value()) break;
      frames.push_back({(*decoded)->packet_type, {(*decoded)->payload.begin(), (*decoded)->payload.end()}});
    }
  }
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorvane::testing::FuzzInput input(data, size);
  const bool round_trip = input.byte() % 2 == 0;
  const std::size_t piece = 1 + input.byte();
  bool failed = false;
  if (!round_trip) {
    decode_in_pieces(input.rest(), piece, &failed);
    return 0;
  }
  ApFrameEncoder encoder(kKey);
  std::vector<Frame> sent;
  std::vector<std::uint8_t> wire;
  while (!input.empty()) {
    Frame frame{input.byte(), {}};
    const auto payload = input.bytes(input.u16());
    frame.payload.assign(payload.begin(), payload.end());
    if (!encoder.encode(frame.type, frame.payload, wire)) abort();
    sent.push_back(std::move(frame));
  }
  const std::vector<Frame> received = decode_in_pieces(wire, piece, &failed);
  if (failed || received.size() != sent.size()) abort();
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (received[i].type != sent[i].type || received[i].payload != sent[i].payload) abort();
  }
  return 0;
}
