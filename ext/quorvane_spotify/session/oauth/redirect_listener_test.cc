/*
 * Drives a RedirectListener bound to a loopback port the system picks. A loopback client on the
 * test thread sends raw requests while receive runs on another thread. The tests check what the
 * client reads back and the code or error text receive ends with. They also check that a stop ends
 * the wait unanswered and frees the port, that the answer carries the page's byte length, and that
 * a taken port fails to bind.
 */
#include "session/oauth/redirect_listener.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "testkit/loopback_browser.h"

namespace qs::oauth {
namespace {

// Port 0 lets the system choose a free port, which local_address then reports.
const asio::ip::tcp::endpoint kAnyLoopbackPort{asio::ip::address_v4::loopback(), 0};
// 27 is the byte length of the page text.
const std::string kPageAnswer = "HTTP/1.1 200 OK\r\ncontent-length: 27\r\n\r\nGo back to your terminal :)";

struct ReceiveCase {
  std::string request;
  // Empty means the listener wrote nothing before closing.
  std::string answer;  // all the browser reads
  std::string code;    // or
  std::string error;
};

TEST(RedirectListener, AnswersTheFirstRequestAndKeepsItsCode) {
  // A redirect with an error but no code is still answered with the page; the failure shows only
  // in receive's result. A bare "GET" has no target, so nothing is written. The 9 KiB target is
  // longer than the 8192-byte line limit, so the read fails and nothing is written.
  const ReceiveCase cases[] = {
      {"GET /login?code=c-1&state=s-1 HTTP/1.1\r\nHost: x\r\n\r\n", kPageAnswer, "c-1", ""},
      {"GET /login?error=access_denied HTTP/1.1\r\n\r\n", kPageAnswer, "",
       "Auth code param not found in URI http://localhost/login?error=access_denied"},
      // Another local program that guessed the port cannot hand in a code.
      {"GET /login?code=evil&state=guess HTTP/1.1\r\n\r\n", kPageAnswer, "",
       "Auth state param does not match in URI http://localhost/login?code=evil&state=guess"},
      {"GET /login?code=evil HTTP/1.1\r\n\r\n", kPageAnswer, "",
       "Auth state param does not match in URI http://localhost/login?code=evil"},
      {"GET", "", "", "Failed to parse redirect URI from HTTP request"},
      {"GET /" + std::string(9 * 1024, 'a') + " HTTP/1.1\r\n", "", "",
       "Failed to read redirect URI from HTTP request"},
  };
  for (const ReceiveCase& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    auto listener = RedirectListener::bind(kAnyLoopbackPort);
    ASSERT_TRUE(listener) << listener.error().error().text();
    const std::uint16_t port = listener->local_address().port();
    // receive blocks, so it runs on its own thread while this thread plays the browser; "s-1" is
    // the state it expects.
    auto outcome = std::async(std::launch::async, [&] { return listener->receive("Go back to your terminal :)", "s-1"); });
    EXPECT_EQ(testkit::send_to_loopback(port, c.request), c.answer);
    auto code = outcome.get();
    if (c.error.empty()) {
      ASSERT_TRUE(code) << code.error().error().text();
      EXPECT_EQ(*code, c.code);
    } else {
      ASSERT_FALSE(code);
      EXPECT_EQ(code.error().error().text(), c.error);
    }
  }
}

TEST(RedirectListener, StopEndsTheWaitUnansweredAndFreesThePort) {
  enum class When { kBeforeTheWait, kDuringTheWait, kDuringASilentConnection };
  for (const When when : {When::kBeforeTheWait, When::kDuringTheWait, When::kDuringASilentConnection}) {
    SCOPED_TRACE(static_cast<int>(when));
    auto bound = RedirectListener::bind(kAnyLoopbackPort);
    ASSERT_TRUE(bound) << bound.error().error().text();
    // Held in an optional so the listener can be destroyed before the silent connection is read.
    std::optional<RedirectListener> listener(std::move(*bound));
    const asio::ip::tcp::endpoint address = listener->local_address();
    // A stop before receive starts must still end it, since run on an already stopped context
    // returns at once.
    if (when == When::kBeforeTheWait) listener->stop();
    auto outcome = std::async(std::launch::async, [&] { return listener->receive("page", "s-1"); });
    asio::io_context io;
    asio::ip::tcp::socket silent(io);
    // Connects without sending anything, so receive may take a connection whose read never
    // completes.
    if (when == When::kDuringASilentConnection) silent.connect(address);
    // Either before or during the wait: a stop is never lost.
    if (when != When::kBeforeTheWait) listener->stop();
    // The five-second bound turns a lost stop into a failure instead of a hang.
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto code = outcome.get();
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error().error().text(), "Failed to receive code");
    // Binding the same address again succeeds only once receive has closed its acceptor.
    EXPECT_TRUE(RedirectListener::bind(address)) << "the port is still taken";
    listener.reset();
    if (when == When::kDuringASilentConnection) {
      char byte = 0;
      std::error_code error;
      // Closed unanswered: reset when the stop came before its accept.
      EXPECT_EQ(silent.read_some(asio::buffer(&byte, 1), error), 0u);
      EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset) << error.message();
    }
  }
}

TEST(RedirectListener, AnswerCarriesThePagesByteLength) {
  // "Zurück" is 6 characters but 7 bytes in UTF-8, so content-length counts bytes.
  EXPECT_EQ(redirect_answer("Zurück"), "HTTP/1.1 200 OK\r\ncontent-length: 7\r\n\r\nZurück");
  EXPECT_EQ(redirect_answer(""), "HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n");
}

TEST(RedirectListener, PortInUseFailsAtOnce) {
  auto first = RedirectListener::bind(kAnyLoopbackPort);
  ASSERT_TRUE(first);
  const asio::ip::tcp::endpoint taken = first->local_address();
  // Binding a port another listener holds fails in bind, with text naming the address and the
  // system's message.
  auto second = RedirectListener::bind(taken);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().error().text().starts_with("Failed to bind server to 127.0.0.1:" + std::to_string(taken.port()) +
                                                " (Address already in use"))
      << second.error().error().text();
}

}  // namespace
}  // namespace qs::oauth
