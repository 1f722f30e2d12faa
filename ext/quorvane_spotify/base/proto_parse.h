// Parsing of received Protocol Buffers messages with our own error texts.
//
// ParsePartial + IsInitialized keeps the library from writing to stderr and
// lets the caller tell a malformed encoding from missing required fields.
// The library's own log output goes to the logging facade (target "protobuf").
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <google/protobuf/message_lite.h>

namespace qs {

struct ProtoParseFailure {
  bool missing_required_fields = false;
  // "invalid encoding of message APWelcome" or
  // "message APWelcome is missing required fields: unread_field_25"
  std::string text;
};

// Parses `bytes` into `message`; nullopt on success.
std::optional<ProtoParseFailure> parse_proto(google::protobuf::MessageLite& message,
                                             std::span<const std::uint8_t> bytes);

// Sends the Protocol Buffers library's log output to the logging facade.
// Idempotent; parse_proto calls it.
void route_protobuf_log();

}  // namespace qs
