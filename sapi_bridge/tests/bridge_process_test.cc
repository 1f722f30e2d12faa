// The bridge as a child process on pipes (the test voice behind it): start-up,
// handshake, protocol ends and exit codes as the client sees them.
#include <gtest/gtest.h>

#include <chrono>

#include "child_process.h"
#include "tests/bridge_client.h"

namespace quorvane::bridge::testing {
namespace {

using quorvane::testing::ChildOptions;
using quorvane::testing::ChildResult;
using quorvane::testing::Milliseconds;
using quorvane::testing::run_child;

// The handshake request and the exact reply expected, compared as raw bytes, so any change in
// their encoding fails these tests.
const std::string kHello("\xED\xFE\xED\xAC\x11\x00\x00\x00", 8);
const std::string kHelloAnswer(
    "\xED\xFE\xED\xAC\x11\x08\x00\x00\x00\x00\x00\x00\x40\x00\x00\x00", 16);

// Runs the test bridge program named by QUORVANE_TEST_BRIDGE with no further arguments.
ChildOptions BridgeOptions() {
  ChildOptions options;
  options.argv = {QUORVANE_TEST_BRIDGE};
  return options;
}

TEST(BridgeProcess, AnswersHelloWithGoldenBytesAndEndsAtEndOfInput) {
  // The child receives only the handshake, so after answering it must see end of input, exit with
  // 0 and write nothing to stderr.
  ChildResult result = run_child(BridgeOptions(), kHello);
  EXPECT_TRUE(result.status.exited);
  EXPECT_EQ(result.status.code, 0);
  EXPECT_EQ(result.out, kHelloAnswer);
  EXPECT_EQ(result.err, "");
}

TEST(BridgeProcess, NoFirstFrameEndsAfterThreeSecondsWithNothingWritten) {
  quorvane::testing::ChildProcess child;
  ASSERT_TRUE(child.start(BridgeOptions()));
  const auto started = std::chrono::steady_clock::now();
  const auto status = child.wait(Milliseconds(60000));  // input stays open, empty
  const auto elapsed = std::chrono::duration_cast<Milliseconds>(
      std::chrono::steady_clock::now() - started);
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  // A margin below three seconds still proves the bridge waited about that long for a first frame
  // before ending.
  EXPECT_GE(elapsed.count(), 2900);
  EXPECT_EQ(child.captured_stdout(), "");
}

// One input stream and the exact output the bridge must write for it before exiting with 0.
struct EndCase {
  const char* name;
  std::string input;
  std::string output;
};

TEST(BridgeProcess, EndsWithCodeZeroOnProtocolEnds) {
  const std::string hello_one_byte("\xED\xFE\xED\xAC\x11\x01\x00\x00\x00", 9);
  const std::string invalid_hello_answer("\xED\xFE\xED\xAC\x11\x04\x00\x00\x57\x00\x07\x80", 12);
  const std::string set_volume("\xED\xFE\xED\xAC\x15\x04\x00\x00\x32\x00\x00\x00", 12);
  const std::string bad_magic("\xED\xFE\xED\xAD\x1A\x00\x00\x00", 8);
  const std::string bad_version("\xED\xFE\xED\xAC\x2A\x00\x00\x00", 8);
  const std::string quit_with_payload("\xED\xFE\xED\xAC\x1B\x01\x00\x00\x00", 9);
  const std::string quit_answer("\xED\xFE\xED\xAC\x1B\x04\x00\x00\x57\x00\x07\x80", 12);
  // Most inputs go on with a HELLO after the ending frame, and the expected output lacks its
  // answer, which shows the bridge stopped serving at that frame.
  const EndCase cases[] = {
      {"first frame SET_VOLUME: no answer", set_volume + kHello, ""},
      {"HELLO with one byte: E_INVALIDARG, then the end", hello_one_byte + kHello,
       invalid_hello_answer},
      {"bad magic after the handshake", kHello + bad_magic + kHello, kHelloAnswer},
      {"bad version after the handshake", kHello + bad_version + kHello, kHelloAnswer},
      {"QUIT with a payload: answered, then the end", kHello + quit_with_payload + kHello,
       kHelloAnswer + quit_answer},
      {"end of input inside a header", kHello + kHello.substr(0, 5), kHelloAnswer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult result = run_child(BridgeOptions(), c.input, Milliseconds(10000));
    EXPECT_TRUE(result.status.exited);
    EXPECT_EQ(result.status.code, 0);
    EXPECT_EQ(result.out, c.output);
  }
}

TEST(BridgeProcess, ClosedOutputEndsWithCodeZeroNotASignal) {
  quorvane::testing::ChildProcess child;
  ASSERT_TRUE(child.start(BridgeOptions()));
  // Stdout is closed before any request, so writing the first answer fails. The bridge must treat
  // that as the end and exit normally rather than die from a broken pipe.
  child.close_stdout();
  ASSERT_TRUE(child.write_stdin(kHello + kHello));
  const auto status = child.wait(Milliseconds(10000));
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.signal, 0);
  EXPECT_EQ(status.code, 0);
}

TEST(BridgeProcess, ExitCodesOfAFailedStart) {
  // The environment variable makes the named engine step fail. Each step has its own exit code,
  // and the bridge writes nothing, not even the handshake answer.
  for (auto [failing, code] : {std::pair{"Initialize", 2}, std::pair{"CreateVoice", 3}}) {
    SCOPED_TRACE(failing);
    ChildOptions options = BridgeOptions();
    options.env["QUORVANE_TEST_BRIDGE_FAIL"] = failing;
    ChildResult result = run_child(options, kHello, Milliseconds(10000));
    EXPECT_TRUE(result.status.exited);
    EXPECT_EQ(result.status.code, code);
    EXPECT_EQ(result.out, "");
  }
}

TEST(BridgeProcess, ServesRequestsInOrder) {
  BridgeClient client(QUORVANE_TEST_BRIDGE);
  ASSERT_TRUE(client.Started());
  // The handshake goes first; the later requests are answered one by one in the order sent.
  ASSERT_TRUE(client.Request(1));
  auto voices = client.Request(12);
  ASSERT_TRUE(voices);
  auto parsed = ParseVoiceList(voices->data);
  ASSERT_TRUE(parsed);
  // The test voice lists three voices.
  EXPECT_EQ(parsed->size(), 3u);
  auto speak = client.Request(6, SpeakPayload(0x1, "speaking for a while"));
  ASSERT_TRUE(speak);
  EXPECT_EQ(speak->status, 0);
  auto status = client.Request(10);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->data[0], 1);  // 200 ms of simulated speech
  auto unknown = client.Request(14);
  ASSERT_TRUE(unknown);
  // An unknown command still gets an answer, with its own control byte and a failure status, and
  // the bridge keeps serving afterwards.
  EXPECT_EQ(unknown->control, 0x1E);
  EXPECT_EQ(static_cast<std::uint32_t>(unknown->status), 0x80004001u);
  auto quit = client.Request(11);
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->status, 0);
  // After answering the last request the process must exit on its own with code 0.
  const auto end = client.Process().wait(Milliseconds(5000));
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.code, 0);
}

}  // namespace
}  // namespace quorvane::bridge::testing
