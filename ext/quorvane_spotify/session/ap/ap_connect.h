// Opens the connection to one access point: TCP directly or through an HTTP
// proxy's CONNECT tunnel, then the handshake under a time limit, repeated at
// once on failure up to `max_retries` further times.
//
// Log lines: info "Using proxy \"<url>\"" (brackmoor_core::socket); debug
// "Connection to AP established.", "Connection to \"<host>:<port>\" failed:
// <error>" and "Retry access point..." (brackmoor_core::connection).
//
// Names are resolved asynchronously and only the first address is tried; an
// IP literal is used directly. No connect time-out is set beyond the
// operating system's.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "base/error.h"
#include "base/proxy_url.h"
#include "session/ap/ap_server_key.h"
#include "session/ap/ap_transport.h"

namespace qs {

// Internal settings; the defaults are what the product uses. Tests pass their
// own trusted key and a shorter handshake limit.
struct ApConnectSettings {
  std::span<const std::uint8_t> server_key_modulus = built_in_ap_server_key();
  std::chrono::milliseconds handshake_timeout = std::chrono::seconds(5);
};

// `proxy_url`: the proxy of the session configuration, if any (only its host
// and port are used; the port defaults by scheme: http 80, https 443, ws 80,
// wss 443, ftp 21). Answers the transport or the I/O error of the last attempt.
asio::awaitable<Result<ApTransport>> open_transport_with_retry(std::string host, std::uint16_t port,
                                                               std::optional<std::string> proxy_url,
                                                               std::uint8_t max_retries,
                                                               ApConnectSettings settings = {});

// One attempt: socket, then the handshake; "timed out" when the handshake
// limit passes first (the stream is closed then).
asio::awaitable<Result<ApTransport>> open_transport(std::string host, std::uint16_t port,
                                                    std::optional<std::string> proxy_url,
                                                    ApConnectSettings settings = {});

// A connected stream that leads to the access point.
asio::awaitable<Result<asio::ip::tcp::socket>> open_socket(std::string host, std::uint16_t port,
                                                           std::optional<std::string> proxy_url);

// Asks the proxy at the other end of `socket` to relay to host:port; answers
// the stream once it agreed (status 200). Bytes past the reply head are dropped.
asio::awaitable<Result<asio::ip::tcp::socket>> tunnel_through_proxy(asio::ip::tcp::socket socket, std::string host,
                                                                    std::string port);

// Host and port of a proxy URL; errors "No host name in the URL" and "No port
// number in the URL" (invalid data).
Result<ProxyAddress> parse_proxy_address(const std::string& url);

// The proxy URL as logged: unchanged, unless it carries a password, which is
// replaced by "redacted".
std::string loggable_proxy_url(const std::string& url);

// The proxy's reply head may take at most this many bytes.
inline constexpr std::size_t kMaxProxyReplyHead = 64 * 1024;

}  // namespace qs
