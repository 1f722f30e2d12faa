// The one-shot HTTP listener the browser is redirected to: bound before the
// browser opens, it takes the first connection, reads its request line,
// answers the page and closes.
//
// Threading: one thread; `receive` blocks until a connection arrives or
// `stop` is called. `stop` may be called from any thread while the listener
// lives, before or during `receive`.
#pragma once

#include <cstddef>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "session/oauth/oauth_error.h"
#include "session/oauth/redirect_url.h"

namespace qs::oauth {

class RedirectListener {
 public:
  // ListenerBindFailed naming the address and the system's error.
  static Result<RedirectListener> bind(const asio::ip::tcp::endpoint& address);

  RedirectListener(RedirectListener&&) noexcept = default;
  RedirectListener& operator=(RedirectListener&&) noexcept = default;

  asio::ip::tcp::endpoint local_address() const;

  // Accepts until one connection succeeds, reads one request line of at most
  // 8 KiB (ListenerReadFailed), answers "HTTP/1.1 200 OK" with `page`
  // unless the line has no target (ListenerParseFailed, nothing written),
  // and closes. The code, when the line has one and its state equals
  // `expected_state` (else StateMismatch); ListenerWriteFailed when the
  // answer could not be written.
  // A stopped wait ends with ReceiveFailed, nothing answered, the port and
  // any connection taken closed.
  Result<std::string> receive(std::string_view page, std::string_view expected_state);

  // Ends `receive`, now or as soon as it begins.
  void stop();

 private:
  RedirectListener() = default;
  std::unique_ptr<asio::io_context> io_;
  std::unique_ptr<asio::ip::tcp::acceptor> acceptor_;
};

// "HTTP/1.1 200 OK\r\ncontent-length: <n>\r\n\r\n<page>"
std::string redirect_answer(std::string_view page);

}  // namespace qs::oauth
