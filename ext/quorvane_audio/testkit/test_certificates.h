// A certificate authority and a server certificate for 127.0.0.1 and
// localhost, generated through OpenSSL at test time (never stored).
#pragma once

#include <string>

#include "http_test_server.h"

namespace qa::testkit {

struct TestCertificates {
  std::string ca_pem;     // the authority's certificate, for a client's bundle
  TlsIdentity server;     // certificate signed by the authority, and its key
  bool ok = false;
};

TestCertificates make_test_certificates();

}  // namespace qa::testkit
