/*
 * Tests the login step: the exact request bytes, the failure-code and credential-kind mappings,
 * how a refusal code is read back from an Error, and a full sign-in against a fake access point
 * for each kind of answer. The full cases connect over loopback, run the handshake with a test RSA
 * key and then call connection::authenticate. They also check the first frame the fake server saw
 * and what was logged.
 */
#include "session/ap/ap_login.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/ap/ap_handshake.h"
#include "testkit/concat_bytes.h"
#include "testkit/fake_access_point.h"
#include "testkit/log_capture.h"
#include "testkit/run_coroutine.h"

namespace qs {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testkit::concat;
using testkit::FakeAccessPoint;
using testkit::FakeApScript;
using testkit::FakeLogin;
using testkit::LogCapture;
using testkit::run_coroutine;
using testkit::TestRsaKey;

// Copies the text's characters one per byte, with no terminator, so they can be spliced into
// expected encodings.
Bytes ascii(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The system description laid out by hand: processor 2, system 1, the
// system text and a 3-character device identifier.
const Bytes kSystemDescription = concat({{0x92, 0x03, 0x28, 0x50, 0x02, 0xE0, 0x03, 0x01, 0xD2, 0x05, 0x1A},
                                          ascii("brackmoor-024b167-LMBYAxoG"),
                                          {0xA2, 0x06, 0x03},
                                          ascii("dev")});
// Both expected requests in RequestGoldenBytes end with the system description and this version
// text; build_login_request takes neither of them as input, so the encoder itself must produce
// them.
const Bytes kVersionText = concat({{0xB2, 0x04, 0x0F}, ascii("brackmoor 0.8.0")});

// Compares the whole encoded request byte for byte, so any change to field order, tags or the
// fixed tail of the encoder fails here.
TEST(ApLogin, RequestGoldenBytes) {
  const Credentials with_name{"u", CredentialKind::kStoredSpotifyCredentials, {0x01, 0x02, 0x03}};
  EXPECT_EQ(build_login_request(with_name, "dev"),
            concat({{0x52, 0x0C, 0x52, 0x01, 'u', 0xA0, 0x01, 0x01, 0xF2, 0x01, 0x03, 0x01, 0x02, 0x03},
                    kSystemDescription, kVersionText}));
  // No user name: no field 10; empty data still writes field 30.
  const Credentials anonymous{std::nullopt, CredentialKind::kUserPass, {}};
  // This case shares its tail with the first one, so only the leading credentials part differs
  // between the two expectations.
  EXPECT_EQ(build_login_request(anonymous, "dev"),
            concat({{0x52, 0x06, 0xA0, 0x01, 0x00, 0xF2, 0x01, 0x00}, kSystemDescription, kVersionText}));
}

// The values 1, 3, 4, 6 to 8 and 10 fall in the gaps of the enum, 18 lies just past it and -1 is
// negative; each must map to ProtocolError instead of being cast through.
TEST(ApLogin, FailureCodesAndKindNames) {
  EXPECT_EQ(login_failure_code_from_wire(12), LoginFailureCode::kBadCredentials);
  for (const std::int32_t unknown : {1, 3, 4, 6, 7, 8, 10, 18, -1}) {
    EXPECT_EQ(login_failure_code_from_wire(unknown), LoginFailureCode::kProtocolError) << unknown;
  }
  EXPECT_EQ(credential_kind_name(CredentialKind::kStoredSpotifyCredentials), "AUTHENTICATION_STORED_SPOTIFY_CREDENTIALS");
  // text() wraps the cause's text in the kind's name, so these checks fix both the variant's kind
  // and its message format.
  EXPECT_EQ(authentication_packet(4).text(), "Not implemented { invalid packet 4 }");
  EXPECT_EQ(authentication_login_failed(LoginFailureCode::kBadCredentials).diagnostic(),
            "Error { kind: PermissionDenied, error: LoginFailed(BadCredentials) }");
  EXPECT_EQ(authentication_login_failed(LoginFailureCode::kTryAnotherAP).text(),
            "Permission denied { Login failed with reason: Try another access point }");
}

// The third case has the same kind and text as a refusal but no LoginRefusal cause, so the code
// has to come from the typed cause and not from parsing the message.
TEST(ApLogin, RefusalCodeIsReadFromTheCauseNotTheText) {
  EXPECT_EQ(login_refusal_code(authentication_login_failed(LoginFailureCode::kTryAnotherAP)),
            LoginFailureCode::kTryAnotherAP);
  EXPECT_EQ(login_refusal_code(authentication_login_failed(LoginFailureCode::kBadCredentials)),
            LoginFailureCode::kBadCredentials);
  EXPECT_EQ(login_refusal_code(Error(ErrorKind::kPermissionDenied, "Login failed with reason: Try another access point")),
            std::nullopt);
  EXPECT_EQ(login_refusal_code(authentication_transport()), std::nullopt);
}

// One scripted answer from the fake access point and the outcome authenticate should give: when
// credentials is set, success is expected; otherwise kind and error are compared.
struct LoginCase {
  std::string name;
  FakeApScript script;
  // Either the reusable credentials or the error.
  std::optional<Credentials> credentials;
  // Left as kUnknown for the success cases, where the kind is never compared.
  ErrorKind kind = ErrorKind::kUnknown;
  std::string error;  // the cause's text
};

// kind is the credential kind a welcome carries and refusal is the code an AuthFailure carries;
// scripts that send neither keep the defaults 1 and 0.
FakeApScript login_script(FakeLogin login, std::int32_t kind = 1, std::int32_t refusal = 0) {
  FakeApScript script;
  script.login = login;
  script.welcome_kind = kind;
  script.refusal_code = refusal;
  return script;
}

// Kind 7 lies outside 0..4, so that welcome's credentials come back as kind 0, kUserPass; refusal
// 3 names no code, so it reads as Protocol error.
TEST(ApLogin, AgainstTheFakeAccessPoint) {
  const Bytes blob = ascii("reusable-blob");
  const LoginCase cases[] = {
      {"welcome", login_script(FakeLogin::kWelcome, 1),
       Credentials{"canonical-user", CredentialKind::kStoredSpotifyCredentials, blob}, ErrorKind::kUnknown, ""},
      {"welcome with kind 7", login_script(FakeLogin::kWelcome, 7),
       Credentials{"canonical-user", CredentialKind::kUserPass, blob}, ErrorKind::kUnknown, ""},
      {"refusal 3", login_script(FakeLogin::kRefusal, 1, 3), std::nullopt, ErrorKind::kPermissionDenied,
       "Login failed with reason: Protocol error"},
      {"refusal 12", login_script(FakeLogin::kRefusal, 1, 12), std::nullopt, ErrorKind::kPermissionDenied,
       "Login failed with reason: Bad credentials"},
      {"ping first", login_script(FakeLogin::kPingFirst), std::nullopt, ErrorKind::kUnimplemented, "invalid packet 4"},
      {"close", login_script(FakeLogin::kClose), std::nullopt, ErrorKind::kUnavailable, "transport returned no data"},
      {"welcome without field 25", login_script(FakeLogin::kWelcomeWithoutField25), std::nullopt,
       ErrorKind::kFailedPrecondition, "message APWelcome is missing required fields: unread_field_25"},
  };
  // The password is a recognizable text so that the log scan at the end can show it never appears
  // in any record.
  const Credentials login{"someone", CredentialKind::kUserPass, ascii("secret-password")};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // Each case gets its own io_context, fake access point and log capture, so no connection or
    // log line carries over into the next case.
    asio::io_context io;
    FakeAccessPoint access_point(c.script);
    auto sign_in = [&]() -> asio::awaitable<Result<Credentials>> {
      asio::ip::tcp::socket socket(io);
      socket.connect({asio::ip::address_v4::loopback(), access_point.port()});
      // A handshake failure returns early through QS_CO_TRY_ASSIGN, so an error result may come
      // from the handshake as well as from authenticate.
      QS_CO_TRY_ASSIGN(ApTransport transport,
                       co_await run_handshake(std::move(socket), TestRsaKey::shared().modulus()));
      co_return co_await connection::authenticate(transport, login, "device-1");
    };
    auto result = run_coroutine(io, sign_in());
    if (c.credentials) {
      ASSERT_TRUE(result) << result.error().text();
      // Equality covers the name, kind and data, so the canonical user name and blob from the
      // welcome must replace the values that were sent.
      EXPECT_EQ(*result, *c.credentials);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind(), c.kind);
      // error().error() is the cause, whose text has no kind prefix, unlike the text() checked in
      // FailureCodesAndKindNames.
      EXPECT_EQ(result.error().error().text(), c.error);
    }
    // Every case, failures included, must first have sent a Login packet with exactly the bytes
    // build_login_request gives for these credentials and device id.
    EXPECT_EQ(access_point.observations().first_frame_type, kPacketLogin);
    EXPECT_EQ(access_point.observations().first_frame_payload, build_login_request(login, "device-1"));
    // Only the first message on this target is fixed, and it names the kind of the credentials
    // sent, not of those returned.
    EXPECT_EQ(log.messages("brackmoor_core::connection").front(), "Authenticating with AP using AUTHENTICATION_USER_PASS");
    // Scans every record of every case, refusals and closed connections included, for the password
    // and for a second fixed text.
    for (const auto& record : log.records()) {
      EXPECT_EQ(record.message.find("secret-password"), std::string::npos) << record.message;
      EXPECT_EQ(record.message.find("7365637265742d70617373776f7264"), std::string::npos) << record.message;
    }
  }
}

}  // namespace
}  // namespace qs
