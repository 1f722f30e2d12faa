// A scripted access point on 127.0.0.1 (port 0) for tests of the connection
// layer and the session: the server side of the handshake, signed with the
// test RSA key and with its keys derived by its own code, then frames with the
// keys swapped, a scripted answer to each login and a script for the time
// after a welcome.
//
// It runs on a thread of its own and accepts any number of connections, each
// following the same script; logins are counted across connections, so the
// first N can be refused. Every member may be called from any thread; the
// observations are copied under the fake's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  kWelcome,                // APWelcome, then the after-login script
  kWelcomeWithoutField25,  // APWelcome lacking its required field 25
  kRefusal,                // APLoginFailed with refusal_code
  kPingFirst,              // a Ping (0x04), then the welcome
  kClose,                  // close after the login request
  kSilence,                // read the login request, answer nothing
};

// What a connection does once its after-login frames are out.
enum class FakeApEnd {
  kStayOpen,  // keep reading the client's frames
  kClose,     // end the sending direction cleanly (the client reads the end)
  kReset,     // abort the connection (the client reads a reset)
};

struct FakeApFrame {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> payload;
  std::chrono::milliseconds delay{0};  // waited before this frame is sent
};

struct FakeWelcome {
  std::string user = "canonical-user";
  std::string data = "reusable-blob";
  std::int32_t kind = 1;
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
  // The first `refused_logins` logins, counted across connections, are
  // refused with `first_refusal_code` (2, TryAnotherAP) whatever `login` says.
  std::size_t refused_logins = 0;
  std::int32_t first_refusal_code = 2;
  // When not empty, the n-th welcome sent uses entry n (the last one repeats)
  // instead of welcome_user, welcome_data and welcome_kind.
  std::vector<FakeWelcome> welcomes;
  // After a welcome: these frames in order, each written whole or one byte
  // at a time, then `end`.
  std::vector<FakeApFrame> after_login;
  bool byte_by_byte = false;
  FakeApEnd end = FakeApEnd::kStayOpen;
  // Answer each Pong (0x49) from the client with a PongAck (0x4a).
  bool acknowledge_pongs = false;
};

struct FakeApReceivedFrame {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> payload;
  std::chrono::steady_clock::time_point at;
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
  // Login requests answered, across connections, in order.
  std::vector<std::vector<std::uint8_t>> login_requests;
  // When each after-login frame went out (its write began), across connections.
  std::vector<std::chrono::steady_clock::time_point> after_login_sent;
  // The client's frames after a welcome, across connections.
  std::vector<FakeApReceivedFrame> client_frames;
  // Connections whose client ended its sending direction after a welcome.
  int client_ends = 0;
};

class FakeAccessPoint {
 public:
  explicit FakeAccessPoint(FakeApScript script = {}, const TestRsaKey& key = TestRsaKey::shared());
  ~FakeAccessPoint();
  FakeAccessPoint(const FakeAccessPoint&) = delete;
  FakeAccessPoint& operator=(const FakeAccessPoint&) = delete;

  std::uint16_t port() const;
  FakeApObservations observations() const;
  // Waits until `ready` holds for the observations; false after `limit`.
  bool wait_until(const std::function<bool(const FakeApObservations&)>& ready,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  struct State;
  struct Runner;

 private:
  std::unique_ptr<Runner> runner_;  // the fake's io_context and thread
  std::shared_ptr<State> state_;
  std::uint16_t port_ = 0;
};

}  // namespace qs::testkit
