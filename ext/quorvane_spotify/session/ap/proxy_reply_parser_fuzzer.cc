// A proxy's answer to CONNECT as it arrives: a head that parses parses the
// same from its own bytes, and never claims more bytes than it was given.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "session/ap/proxy_reply_parser.h"

using namespace qs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const ProxyReplyParse parsed = parse_proxy_reply_head(bytes);
  const auto* head = std::get_if<ProxyReplyHead>(&parsed);
  if (head == nullptr) return 0;
  if (head->size == 0 || head->size > size || head->status < 0 || head->status > 999) abort();
  const ProxyReplyParse again = parse_proxy_reply_head(bytes.first(head->size));
  const auto* same = std::get_if<ProxyReplyHead>(&again);
  if (same == nullptr || same->status != head->status || same->reason != head->reason || same->size != head->size) {
    abort();
  }
  return 0;
}
