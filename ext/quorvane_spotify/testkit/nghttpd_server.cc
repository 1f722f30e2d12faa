/*
 * Starts nghttpd as a child process on a port reserved for it, with the key and certificate chain
 * written to temporary files, then tries loopback connects until one succeeds or about ten seconds
 * pass. `url` and `established_connections` both derive from that same port.
 */
#include "testkit/nghttpd_server.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <thread>

#include "testkit/tcp_connections.h"

namespace qs::testkit {
namespace {

using asio::ip::tcp;

bool accepts_connections(std::uint16_t port) {
  asio::io_context io;
  tcp::socket socket(io);
  asio::error_code error;
  // Any connect error, such as a refusal, counts as the server not listening yet.
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
  return !error;
}

}  // namespace

NghttpdServer::NghttpdServer(const quorvane::testing::TestCertificates& certificates,
                             std::filesystem::path docroot)
    : key_file_(certificates.key_pem), cert_file_(certificates.cert_pem + certificates.ca_pem) {
  quorvane::testing::ChildOptions options;
  options.argv = {"/usr/sbin/nghttpd", "--address=127.0.0.1", "--htdocs=" + docroot.string(),
                  std::to_string(port()), key_file_.path(), cert_file_.path()};
  if (!process_.start(options)) {
    error_ = "nghttpd could not be started: " + process_.error();
    return;
  }
  // 200 attempts 50 ms apart bound the wait at about 10 s. When none succeeds, `started_` stays
  // false and `error_` names the port.
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (accepts_connections(port())) {
      started_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  error_ = "nghttpd did not accept connections on port " + std::to_string(port());
}

NghttpdServer::~NghttpdServer() = default;

std::string NghttpdServer::url(std::string_view target) const {
  return "https://127.0.0.1:" + std::to_string(port()) + std::string(target);
}

int NghttpdServer::established_connections() const {
  return static_cast<int>(local_ports_connected_to(port()).size());
}

}  // namespace qs::testkit
