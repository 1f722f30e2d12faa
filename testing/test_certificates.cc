/*
 * Builds a two-level chain in memory. A P-256 authority key signs its own certificate with serial
 * 1, and a second key gets a leaf certificate with serial 2 signed by the authority's key. Both
 * certificates and the leaf's key are then written to PEM through memory BIOs. Keys and
 * certificates are owned by unique_ptr with deleters that call the OpenSSL free functions, and any
 * OpenSSL failure aborts.
 */
#include "test_certificates.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace quorvane::testing {
namespace {

[[noreturn]] void abort_with_openssl_error(const char* what) {
  std::fprintf(stderr, "test certificates: %s failed\n", what);
  std::abort();
}

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

KeyPtr make_key() {
  // P-256 keys are made in microseconds; RSA would slow every test start.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) abort_with_openssl_error("EVP_EC_gen");
  return KeyPtr(key);
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The issuer and subject in the context let "hash" and "keyid:always" compute the key
  // identifiers.
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr || X509_add_ext(cert, extension, -1) != 1) abort_with_openssl_error("X509_add_ext");
  // X509_add_ext stores a copy, so this one is freed here.
  X509_EXTENSION_free(extension);
}

CertPtr make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer,
                         EVP_PKEY* issuer_key, long serial) {
  CertPtr cert(X509_new());
  if (!cert) abort_with_openssl_error("X509_new");
  // Version value 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour back to seven days ahead, so a slightly lagging clock does not find it not
  // yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Quorvane tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // A null issuer means self-signed: the issuer name is the certificate's own subject, and the
  // caller passes its own key as issuer_key.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // keyid:always needs the issuer's subject key identifier, which the authority got when it was
    // made.
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name,
                  "DNS:localhost,IP:127.0.0.1,IP:::1");
  }
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) abort_with_openssl_error("X509_sign");
  return cert;
}

template <typename Write>
std::string to_pem(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr || write(bio) != 1) abort_with_openssl_error("PEM write");
  char* data = nullptr;
  // The memory buffer has no terminating null, so the string is built from the returned length,
  // and it is copied before BIO_free releases the buffer.
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(bio);
  return pem;
}

}  // namespace

TestCertificates TestCertificates::generate() {
  KeyPtr ca_key = make_key();
  // The authority signs itself with its own key.
  CertPtr ca = make_certificate(ca_key.get(), "Quorvane test authority", nullptr, ca_key.get(), 1);
  KeyPtr leaf_key = make_key();
  CertPtr leaf = make_certificate(leaf_key.get(), "localhost", ca.get(), ca_key.get(), 2);

  TestCertificates set;
  set.ca_pem = to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, ca.get()); });
  set.cert_pem = to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, leaf.get()); });
  set.key_pem = to_pem([&](BIO* bio) {
    // Null cipher and password arguments write the key unencrypted.
    return PEM_write_bio_PrivateKey(bio, leaf_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return set;
}

}  // namespace quorvane::testing
