// An RSA-2048 key made when a test first asks for it, standing in for the
// access point's signing key: the fake access point signs with it and the
// client under test is handed its modulus as the trusted key.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qs::testkit {

class TestRsaKey {
 public:
  // The process's one key, generated on first use and never destroyed.
  static const TestRsaKey& shared();

  // The 256-byte big-endian modulus (public exponent 65537).
  const std::vector<std::uint8_t>& modulus() const { return modulus_; }
  // RSASSA-PKCS1-v1_5 with SHA-1 over `message`.
  std::vector<std::uint8_t> sign(std::span<const std::uint8_t> message) const;

 private:
  TestRsaKey();
  void* key_ = nullptr;  // EVP_PKEY
  std::vector<std::uint8_t> modulus_;
};

}  // namespace qs::testkit
