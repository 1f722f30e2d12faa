#include "session/ap/ap_frame_codec.h"

#include <openssl/crypto.h>

#include <array>
#include <cstring>

#include "base/io_error.h"

namespace qs {
namespace {

std::array<std::uint8_t, 4> counter_nonce(std::uint32_t counter) {
  return {static_cast<std::uint8_t>(counter >> 24), static_cast<std::uint8_t>(counter >> 16),
          static_cast<std::uint8_t>(counter >> 8), static_cast<std::uint8_t>(counter)};
}

}  // namespace

ApFrameEncoder::ApFrameEncoder(std::span<const std::uint8_t, kApKeySize> send_key) {
  cipher_.key(send_key);
}

Result<void> ApFrameEncoder::encode(std::uint8_t packet_type, std::span<const std::uint8_t> payload,
                                    std::vector<std::uint8_t>& out) {
  if (payload.size() > kApFrameMaxPayload) {
    return fail(io_error(IoKind::kInvalidInput, "frame payload exceeds 65535 bytes"));
  }
  const std::size_t start = out.size();
  out.push_back(packet_type);
  out.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  out.resize(out.size() + kApFrameMacSize);
  std::uint8_t* frame = out.data() + start;

  cipher_.nonce(counter_nonce(counter_));
  ++counter_;
  cipher_.encrypt(std::span(frame, kApFrameHeaderSize + payload.size()));
  cipher_.finish(std::span(frame + kApFrameHeaderSize + payload.size(), kApFrameMacSize));
  return {};
}

ApFrameDecoder::ApFrameDecoder(std::span<const std::uint8_t, kApKeySize> receive_key) {
  cipher_.key(receive_key);
}

Result<std::optional<ApFrame>> ApFrameDecoder::decode(ByteQueue& input) {
  if (!awaiting_payload_) {
    if (input.size() < kApFrameHeaderSize) return std::optional<ApFrame>();
    std::uint8_t header[kApFrameHeaderSize];
    std::memcpy(header, input.data(), kApFrameHeaderSize);
    input.consume(kApFrameHeaderSize);
    cipher_.nonce(counter_nonce(counter_));
    ++counter_;
    cipher_.decrypt(header);
    packet_type_ = header[0];
    payload_size_ = static_cast<std::uint16_t>(header[1] << 8 | header[2]);
    awaiting_payload_ = true;
  }
  if (input.size() < payload_size_ + kApFrameMacSize) return std::optional<ApFrame>();

  awaiting_payload_ = false;
  std::uint8_t* payload = input.data();
  input.consume(payload_size_ + kApFrameMacSize);
  cipher_.decrypt(std::span(payload, payload_size_));
  std::uint8_t mac[kApFrameMacSize];
  cipher_.finish(mac);
  if (CRYPTO_memcmp(mac, payload + payload_size_, kApFrameMacSize) != 0) {
    return fail(io_error(IoKind::kOther, "MAC mismatch"));
  }
  return std::optional<ApFrame>(ApFrame{packet_type_, std::span<const std::uint8_t>(payload, payload_size_)});
}

}  // namespace qs
