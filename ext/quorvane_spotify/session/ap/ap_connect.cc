#include "session/ap/ap_connect.h"

#include <curl/curl.h>

#include <memory>
#include <string_view>
#include <vector>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/address.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "base/io_error.h"
#include "base/logging.h"
#include "base/no_throw_awaitable.h"
#include "session/ap/ap_handshake.h"
#include "session/ap/log_targets.h"
#include "session/ap/proxy_reply_parser.h"

namespace qs {
namespace {

using asio::ip::tcp;

}  // namespace

// The one proxy parser, its problems reported as invalid data.
Result<ProxyAddress> parse_proxy_address(const std::string& url) {
  auto address = split_proxy_url(url);
  if (!address) return fail(io_error(IoKind::kInvalidData, address.error().text));
  return *address;
}

std::string loggable_proxy_url(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  char* password = nullptr;
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_get(handle.get(), CURLUPART_PASSWORD, &password, 0) != CURLUE_OK) {
    return url;
  }
  curl_free(password);
  char* redacted = nullptr;
  if (curl_url_set(handle.get(), CURLUPART_PASSWORD, "redacted", 0) != CURLUE_OK ||
      curl_url_get(handle.get(), CURLUPART_URL, &redacted, 0) != CURLUE_OK) {
    return "(proxy URL with a password)";
  }
  std::string text(redacted);
  curl_free(redacted);
  return text;
}

namespace {

// The first address of host:port; IP literals need no resolver.
asio::awaitable<Result<tcp::endpoint>> first_address(const std::string& host, std::uint16_t port,
                                                     const char* none_found) {
  asio::error_code literal_error;
  const auto literal = asio::ip::make_address(host, literal_error);
  if (!literal_error) co_return tcp::endpoint(literal, port);

  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [error, results] = co_await resolver.async_resolve(host, std::to_string(port),
                                                          tcp::resolver::numeric_service, kNoThrowAwaitable);
  if (error == asio::error::host_not_found || error == asio::error::host_not_found_try_again ||
      error == asio::error::no_data || (!error && results.empty())) {
    co_return fail(io_error(IoKind::kNotFound, none_found));
  }
  if (error) co_return fail(io_error_from_code(error));
  co_return results.begin()->endpoint();
}

asio::awaitable<Result<tcp::socket>> connect_to(const tcp::endpoint& endpoint) {
  tcp::socket socket(co_await asio::this_coro::executor);
  auto [error] = co_await socket.async_connect(endpoint, kNoThrowAwaitable);
  if (error) co_return fail(io_error_from_code(error));
  co_return std::move(socket);
}

// The I/O error's own text (what the connection layer reports).
std::string io_text(const Error& error) { return error.error().text(); }

}  // namespace

asio::awaitable<Result<tcp::socket>> tunnel_through_proxy(tcp::socket socket, std::string host, std::string port) {
  const std::string request = fmt::format("CONNECT {}:{} HTTP/1.1\r\n\r\n", host, port);
  std::vector<std::uint8_t> buffer(request.begin(), request.end());
  if (auto [error, count] = co_await asio::async_write(socket, asio::buffer(buffer), kNoThrowAwaitable); error) {
    co_return fail(io_error_from_code(error));
  }

  // The reply goes into the same buffer, grown 100 bytes at a time while the
  // head is incomplete, up to a cap.
  buffer.assign(buffer.capacity(), 0);
  std::size_t filled = 0;
  for (;;) {
    auto [error, count] = co_await socket.async_read_some(
        asio::buffer(buffer.data() + filled, buffer.size() - filled), kNoThrowAwaitable);
    if (error == asio::error::eof || (!error && count == 0)) {
      co_return fail(io_error(IoKind::kOther, "Early EOF from proxy"));
    }
    if (error) co_return fail(io_error_from_code(error));
    filled += count;

    auto parsed = parse_proxy_reply_head(std::span(buffer.data(), filled));
    if (auto* failure = std::get_if<ProxyReplyError>(&parsed)) {
      co_return fail(io_error(IoKind::kOther, std::move(failure->text)));
    }
    if (auto* head = std::get_if<ProxyReplyHead>(&parsed)) {
      if (head->status == 200) co_return std::move(socket);
      co_return fail(io_error(IoKind::kOther, fmt::format("Proxy responded with {}: {}", head->status,
                                                         head->reason.empty() ? "no reason" : head->reason)));
    }
    if (filled == buffer.size()) {
      if (buffer.size() >= kMaxProxyReplyHead) {
        co_return fail(io_error(IoKind::kInvalidData, "proxy reply head too long"));
      }
      buffer.resize(std::min(buffer.size() + 100, kMaxProxyReplyHead), 0);
    }
  }
}

asio::awaitable<Result<tcp::socket>> open_socket(std::string host, std::uint16_t port,
                                                 std::optional<std::string> proxy_url) {
  if (!proxy_url) {
    QS_CO_TRY_ASSIGN(tcp::endpoint endpoint,
                     co_await first_address(host, port, "Can't resolve access point address"));
    co_return co_await connect_to(endpoint);
  }

  QS_LOG_INFO(kSocketLogTarget, "Using proxy \"{}\"", loggable_proxy_url(*proxy_url));
  ProxyAddress proxy = QS_CO_TRY(parse_proxy_address(*proxy_url));
  QS_CO_TRY_ASSIGN(tcp::endpoint endpoint,
                   co_await first_address(proxy.host, proxy.port, "Can't resolve proxy server address"));
  QS_CO_TRY_ASSIGN(tcp::socket socket, co_await connect_to(endpoint));
  co_return co_await tunnel_through_proxy(std::move(socket), std::move(host), std::to_string(port));
}

asio::awaitable<Result<ApTransport>> open_transport(std::string host, std::uint16_t port,
                                                    std::optional<std::string> proxy_url,
                                                    ApConnectSettings settings) {
  using namespace asio::experimental::awaitable_operators;
  QS_CO_TRY_ASSIGN(tcp::socket socket, co_await open_socket(std::move(host), port, std::move(proxy_url)));
  QS_LOG_DEBUG(kConnectionLogTarget, "Connection to AP established.");

  // Whichever ends first wins; when the limit passes, the handshake is
  // cancelled and its stream closed with it.
  asio::steady_timer deadline(co_await asio::this_coro::executor, settings.handshake_timeout);
  auto outcome = co_await (run_handshake(std::move(socket), settings.server_key_modulus) ||
                           deadline.async_wait(asio::use_awaitable));
  if (outcome.index() == 1) co_return fail(io_error(IoKind::kTimedOut, "timed out"));
  co_return std::move(std::get<0>(outcome));
}

asio::awaitable<Result<ApTransport>> open_transport_with_retry(std::string host, std::uint16_t port,
                                                               std::optional<std::string> proxy_url,
                                                               std::uint8_t max_retries,
                                                               ApConnectSettings settings) {
  for (std::uint8_t retries = 0;; ++retries) {
    auto transport = co_await open_transport(host, port, proxy_url, settings);
    if (transport) co_return transport;
    QS_LOG_DEBUG(kConnectionLogTarget, "Connection to \"{}:{}\" failed: {}", host, port, io_text(transport.error()));
    if (retries >= max_retries) co_return transport;
    QS_LOG_DEBUG(kConnectionLogTarget, "Retry access point...");
  }
}

}  // namespace qs
