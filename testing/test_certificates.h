// Throw-away TLS certificates for loopback tests, made in memory at test start:
// a self-signed certificate authority and a server certificate it signs for
// "localhost", 127.0.0.1 and ::1. Each call of `generate` makes a new authority,
// so two sets never trust each other.
#pragma once

#include <string>

namespace qs::testkit {

struct TestCertificates {
  std::string ca_pem;    // the authority's certificate (trust anchor)
  std::string cert_pem;  // the server's certificate
  std::string key_pem;   // the server's private key (PKCS#8, unencrypted)

  // Aborts the test program when OpenSSL cannot build the set (a broken
  // installation, not a condition a test could recover from).
  static TestCertificates generate();
};

// Writes `contents` to a new file in the temporary folder and returns its path;
// the file is removed when the object is destroyed.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& contents, const std::string& suffix = ".pem");
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace qs::testkit
