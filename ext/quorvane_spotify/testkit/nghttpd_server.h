// Debian's HTTP/2 server (nghttpd, package nghttp2-server) serving a folder
// over TLS on 127.0.0.1, for tests and benchmarks that need a real HTTP/2 peer.
// It speaks HTTP/2 only (ALPN "h2").
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "child_process.h"
#include "reserved_port.h"
#include "temporary_folder.h"
#include "test_certificates.h"

namespace qs::testkit {

class NghttpdServer {
 public:
  // Starts the server on a port reserved for it and waits (at most 10 s) until it
  // accepts connections; `error()` tells why when `started()` is false.
  NghttpdServer(const quorvane::testing::TestCertificates& certificates,
                std::filesystem::path docroot);
  NghttpdServer(const NghttpdServer&) = delete;
  NghttpdServer& operator=(const NghttpdServer&) = delete;
  ~NghttpdServer();  // stops the server

  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  std::uint16_t port() const { return port_.port(); }
  // "https://127.0.0.1:<port><target>"
  std::string url(std::string_view target) const;

  // Established TCP connections to the server right now (from /proc/net/tcp;
  // both ends are in this network namespace, the client side is counted).
  int established_connections() const;

 private:
  quorvane::testing::TemporaryFile key_file_;
  quorvane::testing::TemporaryFile cert_file_;
  quorvane::testing::ReservedPort port_;
  quorvane::testing::ChildProcess process_;
  bool started_ = false;
  std::string error_;
};

}  // namespace qs::testkit
