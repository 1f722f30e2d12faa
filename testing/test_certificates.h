// Throw-away TLS certificates for loopback tests, made in memory at test start:
// a self-signed certificate authority and a server certificate it signs for
// "localhost", 127.0.0.1 and ::1. Each call of `generate` makes a new authority,
// so two sets never trust each other.
#pragma once

#include <string>

namespace quorvane::testing {

struct TestCertificates {
  std::string ca_pem;    // the authority's certificate (trust anchor)
  std::string cert_pem;  // the server's certificate
  std::string key_pem;   // the server's private key (PKCS#8, unencrypted)

  // Aborts the test program when OpenSSL cannot build the set (a broken
  // installation, not a condition a test could recover from).
  static TestCertificates generate();
};

}  // namespace quorvane::testing
