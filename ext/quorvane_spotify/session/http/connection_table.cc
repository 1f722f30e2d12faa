/*
 * Keeps libcurl's sockets in a map keyed by socket number. Each entry holds the connection's local
 * and remote ends, read from the socket once it is connected, and the time it last brought bytes.
 * TransferConnection turns libcurl's text addresses and ports into the same binary ends and asks
 * the table for the matching socket. It keeps that socket until the ends change or the table no
 * longer confirms it. The silence check combines the last-heard time with a FIONREAD count of
 * unread bytes. A socket must be added before find can match it, and removed when libcurl closes
 * it.
 */
#include "session/http/connection_table.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif

#include <cstring>
#include <string_view>

namespace qs {
namespace {

// An IPv4 address fills only the first 4 of the 16 zero-initialised bytes, so it compares equal to
// the same address parsed from text. The port is converted to host order, and any family other
// than IPv4 or IPv6 gives none.
std::optional<SocketEnd> end_of(const sockaddr_storage& address) {
  SocketEnd end;
  end.family = address.ss_family;
  if (address.ss_family == AF_INET) {
    const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(address);
    std::memcpy(end.address.data(), &ipv4.sin_addr, sizeof ipv4.sin_addr);
    end.port = ntohs(ipv4.sin_port);
    return end;
  }
  if (address.ss_family == AF_INET6) {
    const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::memcpy(end.address.data(), &ipv6.sin6_addr, sizeof ipv6.sin6_addr);
    end.port = ntohs(ipv6.sin6_port);
    return end;
  }
  return std::nullopt;
}

// From libcurl's text of an address ("127.0.0.1", "::1", an IPv6 address
// with its "%zone") and a port; none for another text.
std::optional<SocketEnd> end_of(const char* text, long port) {
  // libcurl reports -1 for an unknown port, which falls outside 0..65535 and gives none, just as a
  // null text does.
  if (text == nullptr || port < 0 || port > 0xFFFF) return std::nullopt;
  std::string address(text);
  // inet_pton does not take a zone suffix, so "fe80::1%eth0" is cut to "fe80::1" before parsing.
  address = address.substr(0, address.find('%'));
  SocketEnd end;
  end.port = static_cast<std::uint16_t>(port);
  // IPv4 is tried first; a text such as "::1" fails it and is then parsed as IPv6.
  if (inet_pton(AF_INET, address.c_str(), end.address.data()) == 1) {
    end.family = AF_INET;
    return end;
  }
  if (inet_pton(AF_INET6, address.c_str(), end.address.data()) == 1) {
    end.family = AF_INET6;
    return end;
  }
  return std::nullopt;
}

// Both ends of a connected socket; none before it is connected.
std::optional<ConnectionEnds> ends_of(curl_socket_t socket) {
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t local_length = sizeof local;
  socklen_t remote_length = sizeof remote;
  // Before the socket is connected, getpeername fails, so the ends stay unknown and find tries
  // again on its next call.
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_length) != 0) return std::nullopt;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&remote), &remote_length) != 0) return std::nullopt;
  std::optional<SocketEnd> local_end = end_of(local);
  std::optional<SocketEnd> remote_end = end_of(remote);
  if (!local_end || !remote_end) return std::nullopt;
  return ConnectionEnds{*local_end, *remote_end};
}

// FIONREAD gives the count of received bytes not yet read; a failed ioctl counts as nothing
// waiting.
bool has_bytes_waiting(curl_socket_t socket) {
#ifdef _WIN32
  u_long waiting = 0;
  return ioctlsocket(socket, FIONREAD, &waiting) == 0 && waiting > 0;
#else
  int waiting = 0;
  return ioctl(socket, FIONREAD, &waiting) == 0 && waiting > 0;
#endif
}

// A null text from libcurl matches a kept empty string, since follow stores null as "".
bool same_text(const std::string& kept, const char* named) {
  return named == nullptr ? kept.empty() : kept == named;
}

}  // namespace

// Adding a socket replaces any earlier entry with the same number, so a reused number starts with
// unknown ends and a fresh time.
void ConnectionTable::add(curl_socket_t socket, Clock::time_point now) { connections_[socket] = {std::nullopt, now}; }

void ConnectionTable::remove(curl_socket_t socket) { connections_.erase(socket); }

// This is a linear scan that fills in ends not yet learnt as it goes, which is why it is not
// const. Entries still unconnected stay unknown and are read again on a later call.
std::optional<curl_socket_t> ConnectionTable::find(const ConnectionEnds& ends) {
  for (auto& [socket, connection] : connections_) {
    if (!connection.ends) connection.ends = ends_of(socket);
    if (connection.ends == ends) return socket;
  }
  return std::nullopt;
}

// Only ends already learnt are compared; an entry whose ends are still unknown is never between
// any ends.
bool ConnectionTable::is_between(curl_socket_t socket, const ConnectionEnds& ends) const {
  const auto found = connections_.find(socket);
  return found != connections_.end() && found->second.ends == ends;
}

// Bytes from a socket the table does not hold are ignored.
void ConnectionTable::heard(curl_socket_t socket, Clock::time_point now) {
  if (const auto found = connections_.find(socket); found != connections_.end()) found->second.heard_at = now;
}

// A socket the table does not hold counts as silent. For example, with a silence of 500ms and
// bytes heard at 400ms, the socket is not silent at 800ms (400ms gap), but is silent at 900ms if
// nothing is waiting unread.
bool ConnectionTable::silent_for(curl_socket_t socket, Clock::duration silence, Clock::time_point now) const {
  const auto found = connections_.find(socket);
  if (found == connections_.end()) return true;
  return now - found->second.heard_at >= silence && !has_bytes_waiting(socket);
}

// shutdown, not close: libcurl still owns the descriptor and closes it itself. The return value is
// ignored.
void ConnectionTable::shut_down(curl_socket_t socket) const {
  if (!connections_.contains(socket)) return;
#ifdef _WIN32
  ::shutdown(socket, SD_BOTH);
#else
  ::shutdown(socket, SHUT_RDWR);
#endif
}

// The ends are parsed again only when one of the four inputs differs from the last call, and any
// change drops the cached socket.
std::optional<curl_socket_t> TransferConnection::follow(ConnectionTable& table, const char* local_address,
                                                        long local_port, const char* remote_address,
                                                        long remote_port) {
  if (local_port != local_port_ || remote_port != remote_port_ || !same_text(local_address_, local_address) ||
      !same_text(remote_address_, remote_address)) {
    local_address_ = local_address == nullptr ? "" : local_address;
    remote_address_ = remote_address == nullptr ? "" : remote_address;
    local_port_ = local_port;
    remote_port_ = remote_port;
    const std::optional<SocketEnd> local = end_of(local_address, local_port);
    const std::optional<SocketEnd> remote = end_of(remote_address, remote_port);
    // If either end does not parse, there are no ends and the transfer has no socket.
    ends_ = local && remote ? std::optional(ConnectionEnds{*local, *remote}) : std::nullopt;
    socket_.reset();
  }
  if (!ends_) return std::nullopt;
  // A cached socket whose number was reused by another connection fails is_between, so find looks
  // again; it gives none if no socket holds these ends.
  if (!socket_ || !table.is_between(*socket_, *ends_)) socket_ = table.find(*ends_);
  return socket_;
}

// Any getinfo call that fails leaves its address null or its port -1, which end_of rejects. The
// address texts are copied into strings inside follow.
std::optional<curl_socket_t> TransferConnection::follow(ConnectionTable& table, CURL* easy) {
  char* local_address = nullptr;
  char* remote_address = nullptr;
  long local_port = -1;
  long remote_port = -1;
  curl_easy_getinfo(easy, CURLINFO_LOCAL_IP, &local_address);
  curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &local_port);
  curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &remote_address);
  curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &remote_port);
  return follow(table, local_address, local_port, remote_address, remote_port);
}

}  // namespace qs
