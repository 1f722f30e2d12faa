// The test certificate authority, made once a process: content servers over
// TLS show its certificate, and clients trust it through a file of its
// `ca_pem`.
#pragma once

#include "test_certificates.h"

namespace qs::testkit {

inline const quorvane::testing::TestCertificates& test_authority() {
  static const quorvane::testing::TestCertificates certificates = quorvane::testing::TestCertificates::generate();
  return certificates;
}

}  // namespace qs::testkit
