#include "testkit/tcp_connections.h"

#include <charconv>
#include <fstream>
#include <optional>
#include <set>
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

// One read of the table.
std::vector<std::uint16_t> read_local_ports_connected_to(std::uint16_t port) {
  constexpr std::string_view kEstablished = "01";
  // Lines: "sl local_address rem_address st ..." under one line of titles.
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  std::set<std::uint16_t> ports;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state != kEstablished || port_of(remote) != port) continue;
    if (const std::optional<std::uint16_t> local_port = port_of(local)) ports.insert(*local_port);
  }
  return {ports.begin(), ports.end()};
}

}  // namespace

std::vector<std::uint16_t> local_ports_connected_to(std::uint16_t port) {
  // The kernel writes the table a page at a time: a connection of another
  // process that comes or goes between two pages may show one twice, or hide
  // another. A listing counts once two reads in a row agree.
  constexpr int kReads = 20;
  std::vector<std::uint16_t> last = read_local_ports_connected_to(port);
  for (int read = 1; read < kReads; ++read) {
    std::vector<std::uint16_t> next = read_local_ports_connected_to(port);
    if (next == last) break;
    last = std::move(next);
  }
  return last;
}

}  // namespace qs::testkit
