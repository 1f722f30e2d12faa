/*
 * Checks the frame codec against four reference frames and their wire bytes, which are read from
 * the shared test vectors. The checks cover encoding, decoding several frames from one buffer,
 * decoding one byte at a time, tamper detection, independent send and receive counters, and the
 * payload size limit. `decode` has three outcomes, and each is tested: an error, an empty optional
 * meaning "wait for more bytes", or a frame. Each direction keeps its own counter, which starts at
 * 0 and advances once per frame header. Every frame is at least 7 bytes on the wire: a 3-byte
 * header (type and 2-byte length) and a 4-byte MAC around the payload.
 */
#include "session/ap/ap_frame_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/io_error.h"
#include "session/ap/ap_test_data.h"

namespace qs {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test_data::from_hex;

struct FrameVector {
  std::uint32_t counter;
  std::uint8_t type;
  Bytes payload;
  Bytes wire;
};

// Copies the hex key from the vectors into the fixed 32-byte array the codec takes.
std::array<std::uint8_t, 32> codec_key() {
  std::array<std::uint8_t, 32> key;
  const Bytes bytes = from_hex(test_data::shannon_vectors()["codec_key"]);
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// The reference frames: counters 0, 1, 2, 3 of one direction under codec_key.
std::vector<FrameVector> frame_vectors() {
  std::vector<FrameVector> frames;
  for (const auto& frame : test_data::shannon_vectors()["frames"]) {
    frames.push_back({frame["counter"], frame["type"], from_hex(frame["payload"]), from_hex(frame["wire"])});
  }
  return frames;
}

// Concatenates the wire bytes of all four frames in counter order, which is the order a single
// decoder must meet them in.
Bytes all_wire_bytes() {
  Bytes wire;
  for (const auto& frame : frame_vectors()) wire.insert(wire.end(), frame.wire.begin(), frame.wire.end());
  return wire;
}

// False both on an error and when the decoder still waits for bytes, so callers can assert that a
// whole frame came out.
bool decodes_a_frame(ApFrameCodec& codec, ByteQueue& input) {
  auto decoded = codec.decode(input);
  return decoded && decoded->has_value();
}

// An unrelated key for the direction a test does not look at.
const std::array<std::uint8_t, 32> kOtherKey = {9, 9, 9};

TEST(ApFrameCodec, EncodesTheReferenceFramesWithCountersFromZero) {
  ApFrameCodec codec(codec_key(), kOtherKey);
  const auto frames = frame_vectors();
  ASSERT_EQ(frames.size(), 4u);
  for (const auto& frame : frames) {
    SCOPED_TRACE(frame.counter);
    ASSERT_EQ(codec.encoder().counter(), frame.counter);
    Bytes out = {0xEE};  // frames are appended after what the buffer holds
    ASSERT_TRUE(codec.encode(frame.type, frame.payload, out));
    EXPECT_EQ(Bytes(out.begin() + 1, out.end()), frame.wire);
  }
  EXPECT_EQ(frames[0].wire.size(), 7u);  // an empty frame is 7 bytes
  // Encoding never touches the receive direction's counter.
  EXPECT_EQ(codec.decoder().counter(), 0u);
}

TEST(ApFrameCodec, DecodesSeveralFramesFromOneBufferInOrder) {
  ApFrameCodec codec(kOtherKey, codec_key());
  ByteQueue input;
  input.append(all_wire_bytes());
  const Bytes trailing = {0x01, 0x02};
  input.append(trailing);
  for (const auto& frame : frame_vectors()) {
    auto decoded = codec.decode(input);
    ASSERT_TRUE(decoded) << decoded.error().text();
    ASSERT_TRUE(decoded->has_value());
    EXPECT_EQ((*decoded)->packet_type, frame.type);
    EXPECT_EQ(Bytes((*decoded)->payload.begin(), (*decoded)->payload.end()), frame.payload);
    EXPECT_EQ(codec.decoder().counter(), frame.counter + 1);
  }
  // The two trailing bytes are fewer than a 3-byte header, so they stay queued.
  EXPECT_EQ(Bytes(input.data(), input.data() + input.size()), trailing);
  // Decoding never touches the send direction's counter.
  EXPECT_EQ(codec.encoder().counter(), 0u);
}

TEST(ApFrameCodec, DecodesByteAtATimeOnlyAtTheLastMacByte) {
  ApFrameCodec codec(kOtherKey, codec_key());
  ByteQueue input;
  for (const auto& frame : frame_vectors()) {
    SCOPED_TRACE(frame.counter);
    for (std::size_t i = 0; i < frame.wire.size(); ++i) {
      input.append(std::span(&frame.wire[i], 1));
      auto decoded = codec.decode(input);
      ASSERT_TRUE(decoded);
      // The header is taken (and the counter advanced) once 3 bytes are in.
      EXPECT_EQ(codec.decoder().counter(), i >= 2 ? frame.counter + 1 : frame.counter);
      if (i + 1 < frame.wire.size()) {
        ASSERT_FALSE(decoded->has_value()) << "at byte " << i;
      } else {
        ASSERT_TRUE(decoded->has_value());
        EXPECT_EQ((*decoded)->packet_type, frame.type);
        EXPECT_EQ(Bytes((*decoded)->payload.begin(), (*decoded)->payload.end()), frame.payload);
      }
    }
    EXPECT_TRUE(input.empty());
  }
}

TEST(ApFrameCodec, TamperedBytesFailTheMacAndLengthBytesChangeTheWait) {
  const auto frame = frame_vectors()[1];  // 12-byte payload, counter 1
  for (std::size_t at = 0; at < frame.wire.size(); ++at) {
    SCOPED_TRACE(at);
    ApFrameCodec codec(kOtherKey, codec_key());
    ByteQueue input;
    // Frame 0 is decoded first so the decoder's counter reaches 1, matching the counter frame 1
    // was enciphered under.
    input.append(frame_vectors()[0].wire);
    ASSERT_TRUE(decodes_a_frame(codec, input));

    Bytes wire = frame.wire;
    // Flipping one ciphertext bit flips the same deciphered bit, so at offsets 1 and 2 this
    // changes the announced length.
    wire[at] ^= 0x04;
    input.append(wire);
    auto decoded = codec.decode(input);
    if (at == 1 || at == 2) {
      // The length 12 now reads 1036 (waits for more bytes) or 8 (takes
      // payload bytes as the MAC).
      if (at == 1) {
        ASSERT_TRUE(decoded);
        EXPECT_FALSE(decoded->has_value());
        EXPECT_TRUE(codec.decoder().awaiting_payload());
      } else {
        ASSERT_FALSE(decoded);
      }
      continue;
    }
    // At every other offset the length is intact, so the whole frame is read and the MAC check
    // rejects it.
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().error().text(), "MAC mismatch");
    EXPECT_TRUE(input.empty());  // the frame's bytes are consumed
    EXPECT_FALSE(codec.decoder().awaiting_payload());
  }
}

TEST(ApFrameCodec, SendAndReceiveCountIndependently) {
  // One key both ways: the decoder reads our own frames, each direction counting on its own.
  ApFrameCodec codec(codec_key(), codec_key());
  const auto frames = frame_vectors();
  Bytes out;
  // Two sends bring the encoder counter to 2 while only one frame is then decoded.
  ASSERT_TRUE(codec.encode(frames[0].type, frames[0].payload, out));
  ASSERT_TRUE(codec.encode(frames[1].type, frames[1].payload, out));
  ByteQueue input;
  input.append(frames[0].wire);
  ASSERT_TRUE(decodes_a_frame(codec, input));
  EXPECT_EQ(codec.encoder().counter(), 2u);
  EXPECT_EQ(codec.decoder().counter(), 1u);
  ASSERT_TRUE(codec.encode(frames[2].type, frames[2].payload, out));
  // The third frame is still enciphered under counter 2, so decoding in between did not disturb
  // the encoder.
  EXPECT_EQ(Bytes(out.end() - frames[2].wire.size(), out.end()), frames[2].wire);
}

TEST(ApFrameCodec, LargestPayloadIsAnnouncedAsFfFfAndLongerIsRefused) {
  ApFrameCodec codec(codec_key(), codec_key());
  // The length field is 2 bytes, so 65535 is the longest payload it can announce.
  const Bytes largest(65535, 0x5A);
  Bytes out;
  ASSERT_TRUE(codec.encode(0x09, largest, out));
  ASSERT_EQ(out.size(), 65535u + 7u);
  // Decipher the header with a bare cipher to read the length as sent.
  Shannon cipher;
  cipher.key(codec_key());
  // The first frame used counter 0, whose 4-byte nonce is all zeros in either byte order.
  const std::uint8_t nonce[4] = {0, 0, 0, 0};
  cipher.nonce(nonce);
  Bytes header(out.begin(), out.begin() + 3);
  cipher.decrypt(header);
  EXPECT_EQ(header, (Bytes{0x09, 0xFF, 0xFF}));

  Bytes refused_out = {0x42};
  auto refused = codec.encode(0x09, Bytes(65536, 0), refused_out);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::kInvalidArgument);
  // A refused frame leaves the output buffer exactly as it was.
  EXPECT_EQ(refused_out, Bytes{0x42});
  EXPECT_EQ(codec.encoder().counter(), 1u);  // no nonce used by the refused frame

  ByteQueue input;
  // Both directions share one key, so the decoder can read the encoder's own 65542-byte frame
  // under its counter 0.
  input.append(out);
  auto decoded = codec.decode(input);
  ASSERT_TRUE(decoded && decoded->has_value());
  EXPECT_EQ((*decoded)->payload.size(), 65535u);
}

}  // namespace
}  // namespace qs
