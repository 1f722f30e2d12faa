// The end-to-end test variant's bundle: the library's own services, pointed at
// the loopback fakes of the helper program. The helper writes a JSON file of
// its endpoints; the environment variable QUORVANE_SPOTIFY_TEST_ENDPOINTS names
// it:
//   {"resolve", "client_token", "login5", "accounts", "web_api", "image":
//      base URLs; "ca_file": the trust anchor of every HTTPS host;
//    "access_point_key": the access point's modulus as hex;
//    "browser": the helper's port that takes the sign-in address}
// The product is built with src/library_services.cc instead and reads no such
// file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "engine/production/production_services.h"
#include "src/library_services.h"

namespace qs {

namespace {

std::vector<std::uint8_t> hex_bytes(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
    std::uint8_t byte = 0;
    const auto [end, error] = std::from_chars(hex.data() + at, hex.data() + at + 2, byte, 16);
    if (error != std::errc() || end != hex.data() + at + 2) fatal("test endpoints: bad access point key");
    bytes.push_back(byte);
  }
  return bytes;
}

// Hands the sign-in address to the helper, which plays the browser; waits
// (at most a few seconds) until it has taken it.
void hand_to_helper_browser(std::uint16_t port, const std::string& url) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return;
  timeval limit{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "POST /sign-in HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(url.size()) + "\r\n\r\n" + url;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char answer[512];
      while (::recv(fd, answer, sizeof answer, 0) > 0) {
      }
    }
  }
  ::close(fd);
}

std::optional<std::string> text_member(const nlohmann::json& document, const char* name) {
  const auto member = document.find(name);
  if (member == document.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

}  // namespace

Services library_services() {
  const char* path = std::getenv("QUORVANE_SPOTIFY_TEST_ENDPOINTS");
  if (path == nullptr) fatal("test endpoints: QUORVANE_SPOTIFY_TEST_ENDPOINTS is not set");
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  const nlohmann::json document = nlohmann::json::parse(text.str(), nullptr, false);
  if (!file || document.is_discarded() || !document.is_object()) fatal("test endpoints: unreadable file");

  // The key must outlive every session: the settings hold a view of it.
  static const std::vector<std::uint8_t> access_point_key =
      hex_bytes(text_member(document, "access_point_key").value_or(""));

  ServiceSettings settings;
  ServiceEndpoints& endpoints = settings.session.endpoints;
  endpoints = ServiceEndpoints{};
  endpoints.resolve = text_member(document, "resolve");
  endpoints.client_token = text_member(document, "client_token");
  endpoints.login5 = text_member(document, "login5");
  endpoints.accounts = text_member(document, "accounts");
  endpoints.web_api = text_member(document, "web_api");
  endpoints.image = text_member(document, "image");
  settings.session.http.ca_file = text_member(document, "ca_file").value_or("");
  settings.session.access_point.server_key_modulus = access_point_key;
  const auto browser = static_cast<std::uint16_t>(document.value("browser", 0));
  settings.open_browser = [browser](const std::string& url) { hand_to_helper_browser(browser, url); };
  return services_over_layers(std::move(settings));
}

}  // namespace qs
