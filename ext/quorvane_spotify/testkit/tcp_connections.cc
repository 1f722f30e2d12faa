#include "testkit/tcp_connections.h"

#include <charconv>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace qs::testkit {
namespace {

// The port of an address written "HEXIP:HEXPORT"; nothing for another form.
std::optional<std::uint16_t> port_of(std::string_view address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::uint16_t port = 0;
  const std::string_view digits = address.substr(colon + 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port, 16);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return port;
}

}  // namespace

std::vector<std::uint16_t> local_ports_connected_to(std::uint16_t port) {
  constexpr std::string_view kEstablished = "01";
  // Lines: "sl local_address rem_address st ..." under one line of titles.
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  std::vector<std::uint16_t> ports;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state != kEstablished || port_of(remote) != port) continue;
    if (const std::optional<std::uint16_t> local_port = port_of(local)) ports.push_back(*local_port);
  }
  return ports;
}

}  // namespace qs::testkit
