#include "base/proto_parse.h"

#include <mutex>

#include <fmt/format.h>
#include <google/protobuf/stubs/logging.h>

#include "base/logging.h"

namespace qs {
namespace {

void protobuf_log_handler(google::protobuf::LogLevel level, const char* filename, int line,
                          const std::string& message) {
  const LogLevel ours = level >= google::protobuf::LOGLEVEL_ERROR     ? LogLevel::kError
                        : level == google::protobuf::LOGLEVEL_WARNING ? LogLevel::kWarn
                                                                      : LogLevel::kInfo;
  QS_LOG(ours, "protobuf", "{}:{}: {}", filename, line, message);
}

// "qs.ap.APWelcome" -> "APWelcome"
std::string short_type_name(const google::protobuf::MessageLite& message) {
  const std::string name = message.GetTypeName();
  return name.substr(name.rfind('.') + 1);
}

}  // namespace

void route_protobuf_log() {
  static std::once_flag routed;
  std::call_once(routed, [] { google::protobuf::SetLogHandler(&protobuf_log_handler); });
}

std::optional<ProtoParseFailure> parse_proto(google::protobuf::MessageLite& message,
                                             std::span<const std::uint8_t> bytes) {
  route_protobuf_log();
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX) ||
      !message.ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return ProtoParseFailure{false, fmt::format("invalid encoding of message {}", short_type_name(message))};
  }
  if (!message.IsInitialized()) {
    return ProtoParseFailure{true, fmt::format("message {} is missing required fields: {}", short_type_name(message),
                                               message.InitializationErrorString())};
  }
  return std::nullopt;
}

}  // namespace qs
