#include "session/oauth/redirect_listener.h"

#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include <functional>
#include <optional>
#include <system_error>

#include "base/logging.h"
#include "session/oauth/log_targets.h"
#include "session/oauth/redirect_request.h"

namespace qs::oauth {
namespace {

std::error_code bind_acceptor(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& address) {
  std::error_code error;
  acceptor.open(address.protocol(), error);
  if (error) return error;
#ifdef _WIN32
  // No other program may bind the same port beside us and see the code.
  acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), error);
#else
  // A sign-in right after another finds the port in TIME_WAIT; a listening
  // socket on it still refuses the bind.
  acceptor.set_option(asio::socket_base::reuse_address(true), error);
#endif
  if (error) return error;
  acceptor.bind(address, error);
  if (error) return error;
  acceptor.listen(asio::socket_base::max_listen_connections, error);
  return error;
}

}  // namespace

std::string redirect_answer(std::string_view page) {
  std::string answer = "HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(page.size()) + "\r\n\r\n";
  answer += page;
  return answer;
}

Result<RedirectListener> RedirectListener::bind(const asio::ip::tcp::endpoint& address) {
  RedirectListener listener;
  listener.io_ = std::make_unique<asio::io_context>();
  listener.acceptor_ = std::make_unique<asio::ip::tcp::acceptor>(*listener.io_);
  if (const std::error_code error = bind_acceptor(*listener.acceptor_, address)) {
    return fail(oauth_error(OAuthError::Kind::kListenerBindFailed, socket_address_text(address),
                            error.message() + " (os error " + std::to_string(error.value()) + ")"));
  }
  QS_LOG_INFO(kOAuthLogTarget, "OAuth server listening on {}", socket_address_text(address));
  return listener;
}

asio::ip::tcp::endpoint RedirectListener::local_address() const {
  std::error_code error;
  return acceptor_->local_endpoint(error);
}

Result<std::string> RedirectListener::receive(std::string_view page, std::string_view expected_state) {
  // The accept and the read run on the listener's own context, so that `stop`
  // can end either of them; the answer is written after.
  asio::ip::tcp::socket socket(*io_);
  asio::streambuf buffer(kMaxRequestLine);
  std::optional<std::error_code> read_end;
  bool accept_failed = false;
  bool stopped = false;
  std::function<void(std::error_code)> on_accept = [&](std::error_code error) {
    if (stopped) return;
    if (error) {
      // Failed accepts are skipped; one that can never succeed again ends the wait.
      if (error == asio::error::bad_descriptor || error == asio::error::operation_aborted) {
        accept_failed = true;
      } else {
        acceptor_->async_accept(socket, on_accept);
      }
      return;
    }
    std::error_code ignored;
    acceptor_->close(ignored);
    asio::async_read_until(socket, buffer, '\n',
                           [&](std::error_code read_error, std::size_t) { read_end = read_error; });
  };
  acceptor_->async_accept(socket, on_accept);
  io_->run();
  std::error_code error;
  acceptor_->close(error);
  if (accept_failed) return fail(oauth_error(OAuthError::Kind::kListenerReadFailed));
  if (!read_end) {
    // Stopped. An accept already made may wait in the context: let it hand
    // over its connection, and close that unanswered.
    stopped = true;
    io_->restart();
    io_->poll();
    socket.close(error);
    return fail(oauth_error(OAuthError::Kind::kReceiveFailed));
  }

  // The end of the stream before a line break still leaves a line to read;
  // a full buffer without one is a line too long.
  if (*read_end && *read_end != asio::error::eof) {
    return fail(oauth_error(OAuthError::Kind::kListenerReadFailed));
  }
  const std::string_view received(static_cast<const char*>(buffer.data().data()), buffer.data().size());
  const std::string_view line = received.substr(0, received.find('\n') == std::string_view::npos
                                                       ? received.size()
                                                       : received.find('\n') + 1);

  auto parameters = code_from_request_line(line);
  if (!parameters && oauth_error_kind(parameters.error()) == OAuthError::Kind::kListenerParseFailed) {
    return fail(std::move(parameters).error());
  }

  asio::write(socket, asio::buffer(redirect_answer(page)), error);
  socket.close();
  if (error) return fail(oauth_error(OAuthError::Kind::kListenerWriteFailed));
  if (!parameters) return fail(std::move(parameters).error());
  if (parameters->state != expected_state) {
    const std::optional<std::string_view> target = request_target(line);
    return fail(oauth_error(OAuthError::Kind::kStateMismatch, "http://localhost" + std::string(*target)));
  }
  return std::move(parameters->code);
}

void RedirectListener::stop() { io_->stop(); }

}  // namespace qs::oauth
