// A scripted access point on 127.0.0.1 (port 0) for tests of the connection
// layer: the server side of the handshake, signed with the test RSA key and
// with its keys derived by its own code, then frames with the keys swapped
// and a scripted answer to the login.
//
// It runs on the test's io_context and accepts any number of connections,
// each following the same script. Observations are read after io work ran.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/io_context.hpp>

#include "testkit/test_rsa_key.h"

namespace qs::testkit {

enum class FakeHandshake {
  kAnswer,            // a valid, signed answer
  kSilence,           // read the hello, then answer nothing
  kBadSignature,      // a signature with one bit flipped
  kMissingNonce,      // the answer lacks server_nonce
  kOnlyField30,       // the answer carries only field 30
  kCloseAfterBytes,   // send the first close_after_bytes of the answer, then close
  kAnnouncedLength,   // send only the length field announced_length, then wait
};

enum class FakeLogin {
  kEcho,                   // answer every frame with the same frame
  kWelcome,                // APWelcome
  kWelcomeWithoutField25,  // APWelcome lacking its required field 25
  kRefusal,                // APLoginFailed with refusal_code
  kPingFirst,              // a Ping (0x04), then the welcome
  kClose,                  // close after the login request
  kSilence,                // read the login request, answer nothing
};

struct FakeApScript {
  FakeHandshake handshake = FakeHandshake::kAnswer;
  std::size_t close_after_bytes = 0;
  std::uint32_t announced_length = 0;
  FakeLogin login = FakeLogin::kEcho;
  std::int32_t welcome_kind = 1;
  std::string welcome_user = "canonical-user";
  std::string welcome_data = "reusable-blob";
  std::int32_t refusal_code = 12;
};

struct FakeApObservations {
  int connections = 0;
  std::vector<std::uint8_t> hello;  // the framed ClientHello as received
  bool answer_sent = false;         // the handshake answer went out whole
  bool client_response_received = false;
  bool challenge_answer_matches = false;
  // The first frame received after the handshake (the login request, say).
  std::optional<std::uint8_t> first_frame_type;
  std::vector<std::uint8_t> first_frame_payload;
};

class FakeAccessPoint {
 public:
  explicit FakeAccessPoint(asio::io_context& io, FakeApScript script = {},
                           const TestRsaKey& key = TestRsaKey::shared());
  ~FakeAccessPoint();
  FakeAccessPoint(const FakeAccessPoint&) = delete;
  FakeAccessPoint& operator=(const FakeAccessPoint&) = delete;

  std::uint16_t port() const;
  const FakeApObservations& observations() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qs::testkit
