/*
 * Test-side encoder and decoder of bridge frames around a child process. The payload builders
 * append fields with the core codec. BridgeClient writes each request frame to the child's stdin
 * and reads one response as a header and then its payload. It checks the magic, the version and a
 * length of at least 4 for the status. ParseVoiceList and ParseResponses decode bytes already
 * captured and reject any input not consumed exactly.
 */
#include "tests/bridge_client.h"

#include "core/frame_codec.h"

namespace quorvane::bridge::testing {

std::vector<std::uint8_t> StringPayload(std::string_view text) {
  std::vector<std::uint8_t> payload;
  AppendString(payload, text);
  return payload;
}

std::vector<std::uint8_t> U32Payload(std::uint32_t value) {
  std::vector<std::uint8_t> payload;
  AppendU32(payload, value);
  return payload;
}

// Flags come before the text in the payload.
std::vector<std::uint8_t> SpeakPayload(std::uint32_t flags, std::string_view text) {
  std::vector<std::uint8_t> payload = U32Payload(flags);
  AppendString(payload, text);
  return payload;
}

std::optional<std::vector<VoiceFields>> ParseVoiceList(std::span<const std::uint8_t> data) {
  if (data.size() < 4) return std::nullopt;
  // A voice count, then for each voice one length-prefixed string per VoiceFields slot.
  const std::uint32_t count = ReadU32(data, 0);
  std::size_t offset = 4;
  std::vector<VoiceFields> voices;
  for (std::uint32_t i = 0; i < count; ++i) {
    VoiceFields fields;
    for (std::string& field : fields) {
      // offset never exceeds the data size here, so the subtraction cannot wrap. A count or length
      // larger than the data fails instead of reading past the end.
      if (data.size() - offset < 4) return std::nullopt;
      const std::uint32_t size = ReadU32(data, offset);
      offset += 4;
      if (data.size() - offset < size) return std::nullopt;
      field.assign(reinterpret_cast<const char*>(data.data()) + offset, size);
      offset += size;
    }
    voices.push_back(std::move(fields));
  }
  // Trailing bytes make the list malformed. Example: count 1 with six empty fields is exactly 4 +
  // 6 × 4 = 28 bytes.
  if (offset != data.size()) return std::nullopt;
  return voices;
}

BridgeClient::BridgeClient(const std::string& path) {
  quorvane::testing::ChildOptions options;
  // The bridge is started with its path as the only argv entry.
  options.argv = {path};
  started_ = process_.start(options);
}

bool BridgeClient::Send(std::uint8_t command, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> frame = EncodeRequest(command, payload);
  return process_.write_stdin(
      std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
}

std::optional<BridgeResponse> BridgeClient::Receive(quorvane::testing::Milliseconds timeout) {
  // The header and payload reads each get the full timeout, so one response may take up to twice
  // it.
  std::string header = process_.read_stdout(kFrameHeaderSize, timeout);
  if (header.size() != kFrameHeaderSize) return std::nullopt;
  const FrameHeader decoded = DecodeFrameHeader(
      std::span<const std::uint8_t, kFrameHeaderSize>(
          reinterpret_cast<const std::uint8_t*>(header.data()), kFrameHeaderSize));
  // A length under 4 could not hold the status, so the frame is refused before its payload is
  // read.
  if (decoded.magic != kFrameMagic || decoded.version != kProtocolVersion || decoded.length < 4) {
    return std::nullopt;
  }
  std::string payload = process_.read_stdout(decoded.length, timeout);
  if (payload.size() != decoded.length) return std::nullopt;
  BridgeResponse response;
  // The control byte is taken from header offset 4. The status is the payload's first 4 bytes, and
  // the rest is data.
  response.control = static_cast<std::uint8_t>(header[4]);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(payload.data());
  response.status = static_cast<HResult>(ReadU32(std::span(bytes, payload.size()), 0));
  response.data.assign(bytes + 4, bytes + payload.size());
  return response;
}

std::optional<BridgeResponse> BridgeClient::Request(std::uint8_t command,
                                                    std::span<const std::uint8_t> payload,
                                                    quorvane::testing::Milliseconds timeout) {
  // A failed write yields nullopt without waiting for a reply.
  if (!Send(command, payload)) return std::nullopt;
  return Receive(timeout);
}

}  // namespace quorvane::bridge::testing

namespace quorvane::bridge::testing {

std::optional<std::vector<BridgeResponse>> ParseResponses(std::span<const std::uint8_t> bytes) {
  std::vector<BridgeResponse> responses;
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    // A full header plus the status must remain before decoding. The declared length must then fit
    // in what is left, so a truncated last frame fails the whole parse.
    if (bytes.size() - offset < kFrameHeaderSize + 4) return std::nullopt;
    const FrameHeader header = DecodeFrameHeader(bytes.subspan(offset).first<kFrameHeaderSize>());
    if (header.magic != kFrameMagic || header.version != kProtocolVersion || header.length < 4 ||
        bytes.size() - offset - kFrameHeaderSize < header.length) {
      return std::nullopt;
    }
    BridgeResponse response;
    response.control = bytes[offset + 4];
    response.status = static_cast<HResult>(ReadU32(bytes, offset + kFrameHeaderSize));
    const auto data = bytes.subspan(offset + kFrameHeaderSize + 4, header.length - 4);
    response.data.assign(data.begin(), data.end());
    responses.push_back(std::move(response));
    // Example: a frame with length 4 carries only its status, so its data is empty and the next
    // frame starts kFrameHeaderSize + 4 bytes later.
    offset += kFrameHeaderSize + header.length;
  }
  return responses;
}

}  // namespace quorvane::bridge::testing
