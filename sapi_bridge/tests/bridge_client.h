// A minimal client of the bridge protocol over a child process, for tests and benchmarks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "core/hresult.h"

namespace quorvane::bridge::testing {

struct BridgeResponse {
  std::uint8_t control = 0;
  HResult status = 0;
  std::vector<std::uint8_t> data;
};

std::vector<std::uint8_t> StringPayload(std::string_view text);
std::vector<std::uint8_t> U32Payload(std::uint32_t value);
std::vector<std::uint8_t> SpeakPayload(std::uint32_t flags, std::string_view text);

// The six fields of each voice in LIST_VOICES data; nullopt when the data are malformed.
using VoiceFields = std::array<std::string, 6>;
std::optional<std::vector<VoiceFields>> ParseVoiceList(std::span<const std::uint8_t> data);

class BridgeClient {
 public:
  // Starts the bridge program at `path`; `Started()` tells whether that worked.
  explicit BridgeClient(const std::string& path);
  bool Started() const { return started_; }
  quorvane::testing::ChildProcess& Process() { return process_; }

  bool Send(std::uint8_t command, std::span<const std::uint8_t> payload = {});
  // The next response, or nullopt when none arrives in time or its header is broken.
  std::optional<BridgeResponse> Receive(
      quorvane::testing::Milliseconds timeout = quorvane::testing::Milliseconds(10000));
  std::optional<BridgeResponse> Request(
      std::uint8_t command, std::span<const std::uint8_t> payload = {},
      quorvane::testing::Milliseconds timeout = quorvane::testing::Milliseconds(10000));

 private:
  quorvane::testing::ChildProcess process_;
  bool started_ = false;
};

}  // namespace quorvane::bridge::testing

namespace quorvane::bridge::testing {
// Splits the bytes a bridge wrote into responses; nullopt when they do not parse
// as whole response frames.
std::optional<std::vector<BridgeResponse>> ParseResponses(std::span<const std::uint8_t> bytes);
}  // namespace quorvane::bridge::testing
