// The HTTP transport's connections, by socket: both ends of each, and when
// each last brought a byte to a transfer on it; and the connection a transfer
// is on now.
//
// A connection is known by both its ends, local and remote address and port:
// Linux gives connections to different hosts the same local port. libcurl
// names a transfer's connection by those ends (in its request callback and
// its transfer info) and moves a transfer to a new connection when it sends
// the request again (a reused connection that died), and a closed socket's
// number goes to the next socket made: a transfer's socket is looked up again
// whenever its ends change or its socket is no longer theirs.
//
// Threading: one thread only, the transport's worker (and its destructor,
// once the worker has ended).
#pragma once

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace qs {

// One end of a TCP connection.
struct SocketEnd {
  int family = 0;  // AF_INET or AF_INET6
  std::array<unsigned char, 16> address{};
  std::uint16_t port = 0;

  bool operator==(const SocketEnd&) const = default;
};

struct ConnectionEnds {
  SocketEnd local;
  SocketEnd remote;

  bool operator==(const ConnectionEnds&) const = default;
};

class ConnectionTable {
 public:
  using Clock = std::chrono::steady_clock;

  // A socket libcurl made, at `now`; it has brought nothing yet.
  void add(curl_socket_t socket, Clock::time_point now);
  void remove(curl_socket_t socket);

  // The socket of our connection between `ends`, if there is one.
  std::optional<curl_socket_t> find(const ConnectionEnds& ends);
  // Whether `socket` is one of ours and the connection between `ends`.
  bool is_between(curl_socket_t socket, const ConnectionEnds& ends) const;

  // `socket` brought bytes to a transfer at `now`.
  void heard(curl_socket_t socket, Clock::time_point now);
  // Whether `socket` has brought nothing for `silence` (since it was made,
  // when it never has): no byte handed to a transfer, and none waiting
  // unread, which a worker busy elsewhere has not taken yet.
  bool silent_for(curl_socket_t socket, Clock::duration silence, Clock::time_point now) const;

  // Closes `socket` both ways, if it is one of ours: its connection reads
  // its end at once and leaves the pool; libcurl closes the socket in its time.
  void shut_down(curl_socket_t socket) const;

 private:
  struct Connection {
    std::optional<ConnectionEnds> ends;  // learnt once it is connected
    Clock::time_point heard_at;          // made, or the last byte it brought
  };
  std::unordered_map<curl_socket_t, Connection> connections_;
};

// The connection one transfer is on now, as libcurl last named its ends.
class TransferConnection {
 public:
  // The socket of the connection between these ends (libcurl's texts of the
  // addresses), if it is one of ours; kept until the ends change.
  std::optional<curl_socket_t> follow(ConnectionTable& table, const char* local_address, long local_port,
                                      const char* remote_address, long remote_port);
  // The same, from the ends in `easy`'s transfer info.
  std::optional<curl_socket_t> follow(ConnectionTable& table, CURL* easy);

 private:
  std::string local_address_;
  std::string remote_address_;
  long local_port_ = -1;
  long remote_port_ = -1;
  std::optional<ConnectionEnds> ends_;
  std::optional<curl_socket_t> socket_;
};

}  // namespace qs
