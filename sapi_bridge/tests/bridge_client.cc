#include "bridge_client.h"

#include "frame_codec.h"

namespace quorvane::bridge::testing {

std::vector<std::uint8_t> string_payload(std::string_view text) {
  std::vector<std::uint8_t> payload;
  append_string(payload, text);
  return payload;
}

std::vector<std::uint8_t> u32_payload(std::uint32_t value) {
  std::vector<std::uint8_t> payload;
  AppendU32(payload, value);
  return payload;
}

std::vector<std::uint8_t> speak_payload(std::uint32_t flags, std::string_view text) {
  std::vector<std::uint8_t> payload = u32_payload(flags);
  append_string(payload, text);
  return payload;
}

std::optional<std::vector<VoiceFields>> parse_voice_list(std::span<const std::uint8_t> data) {
  if (data.size() < 4) return std::nullopt;
  const std::uint32_t count = read_u32(data, 0);
  std::size_t offset = 4;
  std::vector<VoiceFields> voices;
  for (std::uint32_t i = 0; i < count; ++i) {
    VoiceFields fields;
    for (std::string& field : fields) {
      if (data.size() - offset < 4) return std::nullopt;
      const std::uint32_t size = read_u32(data, offset);
      offset += 4;
      if (data.size() - offset < size) return std::nullopt;
      field.assign(reinterpret_cast<const char*>(data.data()) + offset, size);
      offset += size;
    }
    voices.push_back(std::move(fields));
  }
  if (offset != data.size()) return std::nullopt;
  return voices;
}

BridgeClient::BridgeClient(const std::string& path) {
  quorvane::testing::ChildOptions options;
  options.argv = {path};
  started_ = process_.start(options);
}

bool BridgeClient::send(std::uint8_t command, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> frame = encode_request(command, payload);
  return process_.write_stdin(
      std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
}

std::optional<BridgeResponse> BridgeClient::receive(quorvane::testing::Milliseconds timeout) {
  std::string header = process_.read_stdout(kFrameHeaderSize, timeout);
  if (header.size() != kFrameHeaderSize) return std::nullopt;
  const FrameHeader decoded = decode_frame_header(
      std::span<const std::uint8_t, kFrameHeaderSize>(
          reinterpret_cast<const std::uint8_t*>(header.data()), kFrameHeaderSize));
  if (decoded.magic != kFrameMagic || decoded.version != kProtocolVersion || decoded.length < 4) {
    return std::nullopt;
  }
  std::string payload = process_.read_stdout(decoded.length, timeout);
  if (payload.size() != decoded.length) return std::nullopt;
  BridgeResponse response;
  response.control = static_cast<std::uint8_t>(header[4]);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(payload.data());
  response.status = static_cast<HResult>(read_u32(std::span(bytes, payload.size()), 0));
  response.data.assign(bytes + 4, bytes + payload.size());
  return response;
}

std::optional<BridgeResponse> BridgeClient::request(std::uint8_t command,
                                                    std::span<const std::uint8_t> payload,
                                                    quorvane::testing::Milliseconds timeout) {
  if (!send(command, payload)) return std::nullopt;
  return receive(timeout);
}

}  // namespace quorvane::bridge::testing

namespace quorvane::bridge::testing {

std::optional<std::vector<BridgeResponse>> parse_responses(std::span<const std::uint8_t> bytes) {
  std::vector<BridgeResponse> responses;
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    if (bytes.size() - offset < kFrameHeaderSize + 4) return std::nullopt;
    const FrameHeader header = decode_frame_header(bytes.subspan(offset).first<kFrameHeaderSize>());
    if (header.magic != kFrameMagic || header.version != kProtocolVersion || header.length < 4 ||
        bytes.size() - offset - kFrameHeaderSize < header.length) {
      return std::nullopt;
    }
    BridgeResponse response;
    response.control = bytes[offset + 4];
    response.status = static_cast<HResult>(read_u32(bytes, offset + kFrameHeaderSize));
    const auto data = bytes.subspan(offset + kFrameHeaderSize + 4, header.length - 4);
    response.data.assign(data.begin(), data.end());
    responses.push_back(std::move(response));
    offset += kFrameHeaderSize + header.length;
  }
  return responses;
}

}  // namespace quorvane::bridge::testing
