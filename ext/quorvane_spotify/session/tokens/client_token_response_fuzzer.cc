// Client-token answers from the network: parsing, the kept form of a grant and
// the hexadecimal challenge prefix.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "session/tokens/client_token_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto response = qs::parse_client_token_response(std::span<const std::uint8_t>(data, size));
  if (!response) return 0;
  const qs::Token token = qs::client_token_from_grant(response->granted_token(), std::chrono::system_clock::now());
  (void)qs::debug_string(token);
  (void)qs::debug_string(response->granted_token());
  for (const auto& challenge : response->challenges().challenges()) {
    (void)qs::decode_hash_cash_prefix(challenge.hash_cash_parameters().prefix());
  }
  return 0;
}
