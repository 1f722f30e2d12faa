// The TCP connections of this network namespace as the kernel lists them, for
// tests that must see which of a client's connections are still up.
#pragma once

#include <cstdint>
#include <vector>

namespace qs::testkit {

// The local ports of the established IPv4 connections whose remote end is
// `port`, each once, in order (from /proc/net/tcp; a server on this machine
// also lists its own ends, whose remote port is the client's).
std::vector<std::uint16_t> local_ports_connected_to(std::uint16_t port);

}  // namespace qs::testkit
