#include "test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace qa::testkit {
namespace {

// Lets the one Owned alias release each OpenSSL type with its matching free function, chosen by
// overload on the pointer type.
struct Deleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(X509* certificate) const { X509_free(certificate); }
  void operator()(BIO* bio) const { BIO_free(bio); }
};
template <class T>
using Owned = std::unique_ptr<T, Deleter>;

// Parses an extension from its text form, such as "critical,CA:TRUE", in a context that names
// issuer and subject, so the values "hash" and "keyid" can be derived from those certificates.
// Returns false if OpenSSL rejects the text or the append fails. X509_add_ext stores its own copy,
// so the local extension is freed either way.
bool add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  // No config database, so a value must be complete in itself and cannot refer to named sections.
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) return false;
  bool ok = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return ok;
}

// Sets the fields both certificates share. The subject holds a single CN, and the issuer name and
// signature are left to the caller.
Owned<X509> make_certificate(EVP_PKEY* key, const char* common_name, long serial) {
  Owned<X509> certificate(X509_new());
  // Version numbers count from zero, so 2 means X.509 v3, which the extensions added later
  // require.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
  // Backdated by an hour so the certificate is valid at once, even against a clock running
  // slightly behind. It stays valid for a day.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
  X509_set_pubkey(certificate.get(), key);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                             0);
  return certificate;
}

// Writes into a memory BIO and copies its buffer into a string before the BIO is freed, because
// that buffer belongs to the BIO.
std::string to_pem(X509* certificate) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), certificate);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

// Like to_pem, for the private key, written unencrypted: no cipher and no passphrase.
std::string key_to_pem(EVP_PKEY* key) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace

TestCertificates make_test_certificates() {
  TestCertificates result;
  Owned<EVP_PKEY> ca_key(EVP_EC_gen("P-256"));
  Owned<EVP_PKEY> server_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key) return result;

  Owned<X509> ca = make_certificate(ca_key.get(), "Quorvane Test Authority", 1);
  // Self-signed: the issuer name is the authority's own subject.
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  // CA:TRUE and keyCertSign let this certificate sign the server's. Its subject key identifier is
  // what the server's "keyid" refers to. The && chain stops at the first failure.
  bool ok = add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") &&
            add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") &&
            add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") &&
            X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0;

  Owned<X509> server = make_certificate(server_key.get(), "127.0.0.1", 2);
  X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
  ok = ok && add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") &&
       add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
       add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") &&
       add_extension(server.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
       add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid") &&
       X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0;
  // On failure nothing is copied out.
  if (!ok) return result;
  result.ca_pem = to_pem(ca.get());
  result.server.certificate_pem = to_pem(server.get());
  result.server.key_pem = key_to_pem(server_key.get());
  result.ok = true;
  return result;
}

}  // namespace qa::testkit
