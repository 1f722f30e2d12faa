// Login5 answers from the network: parsing and the error names.
#include <cstddef>
#include <cstdint>
#include <span>

#include "session/tokens/login5_messages.h"

// Feeds raw bytes to the parser and, on success, reaches the error-name lookup and every
// challenge's prefix. Out-of-range error values and absent sub-messages therefore run on fuzzed
// input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto response = qs::parse_login_response(std::span<const std::uint8_t>(data, size));
  if (!response) return 0;
  if (response->has_error()) (void)qs::login_error_name(response->error());
  for (const auto& challenge : response->challenges().challenges()) {
    (void)challenge.hashcash().prefix().size();
  }
  return 0;
}
