// The access point's answer to the hello, as framed on the wire: its length,
// the message, then what the handshake does with the values it carries (the
// signature check under the test key, the shared secret of a fixed key pair).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "session/ap/ap_handshake.h"
#include "session/ap/ap_server_key.h"
#include "session/ap/dh_key_pair.h"
#include "testkit/test_rsa_key.h"

using namespace qs;

namespace {

std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  auto message_size = handshake_answer_size(std::span<const std::uint8_t, 4>(data, 4));
  if (!message_size) return 0;
  if (*message_size > kMaxHandshakeAnswerSize) abort();
  const auto message = std::span(data + 4, size - 4).first(std::min<std::size_t>(*message_size, size - 4));
  auto challenge = parse_handshake_answer(message);
  if (!challenge) return 0;

  static const std::vector<std::uint8_t> private_bytes(kDhPrivateExponentSize, 0x5A);
  static const DhKeyPair key_pair = std::move(*DhKeyPair::from_private_bytes(private_bytes));
  // A signature no key made fails; the peer's value is taken as given.
  if (verify_server_signature(as_bytes(challenge->server_public_value), as_bytes(challenge->server_signature),
                              testkit::TestRsaKey::shared().modulus())) {
    abort();
  }
  (void)key_pair.shared_secret(as_bytes(challenge->server_public_value));
  return 0;
}
