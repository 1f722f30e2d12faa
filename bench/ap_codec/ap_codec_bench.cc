// Frame codec encode + decode against the bare Shannon cipher doing the same
// cipher and MAC work, and OpenSSL's ChaCha20-Poly1305 as a reference
// authenticated cipher; the handshake's CPU cost against the sum of the
// OpenSSL primitives it calls.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <vector>

#include "session/ap/ap_frame_codec.h"
#include "session/ap/ap_handshake.h"
#include "session/ap/ap_server_key.h"
#include "session/ap/ap_session_keys.h"
#include "session/ap/dh_key_pair.h"
#include "session/ap/shannon.h"
#include "testkit/test_rsa_key.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
const std::array<std::uint8_t, 32> kKey = {1, 2, 3, 4, 5, 6, 7, 8};

void frame_sizes(benchmark::internal::Benchmark* bench) {
  for (const int size : {16, 1024, 16384, 65535}) bench->Arg(size);
}

// One frame encoded and decoded per iteration.
void BM_CodecEncodeDecode(benchmark::State& state) {
  const Bytes payload(static_cast<std::size_t>(state.range(0)), 0x5A);
  qs::ApFrameCodec codec(kKey, kKey);
  Bytes wire;
  qs::ByteQueue input;
  for (auto _ : state) {
    wire.clear();
    (void)codec.encode(0x09, payload, wire);
    input.append(wire);
    auto frame = codec.decode(input);
    benchmark::DoNotOptimize(frame);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CodecEncodeDecode)->Apply(frame_sizes);

// The same cipher work without framing: nonce, encrypt and finish, then
// nonce, decrypt and finish over 3 + N bytes.
void BM_ShannonRaw(benchmark::State& state) {
  Bytes buffer(3 + static_cast<std::size_t>(state.range(0)), 0x5A);
  qs::Shannon send;
  qs::Shannon receive;
  send.key(kKey);
  receive.key(kKey);
  const std::uint8_t nonce[4] = {0, 0, 0, 1};
  std::uint8_t mac[4];
  for (auto _ : state) {
    send.nonce(nonce);
    send.encrypt(buffer);
    send.finish(mac);
    receive.nonce(nonce);
    receive.decrypt(buffer);
    receive.finish(mac);
    benchmark::DoNotOptimize(mac);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ShannonRaw)->Apply(frame_sizes);

// One direction alone (nonce, encrypt or decrypt, finish), the figure a
// cipher's speed is quoted in.
template <bool kDecrypt>
void BM_ShannonOneDirection(benchmark::State& state) {
  Bytes buffer(static_cast<std::size_t>(state.range(0)), 0x5A);
  qs::Shannon cipher;
  cipher.key(kKey);
  const std::uint8_t nonce[4] = {0, 0, 0, 1};
  std::uint8_t mac[4];
  for (auto _ : state) {
    cipher.nonce(nonce);
    if constexpr (kDecrypt) {
      cipher.decrypt(buffer);
    } else {
      cipher.encrypt(buffer);
    }
    cipher.finish(mac);
    benchmark::DoNotOptimize(mac);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ShannonOneDirection<false>)->Name("BM_ShannonEncrypt")->Apply(frame_sizes);
BENCHMARK(BM_ShannonOneDirection<true>)->Name("BM_ShannonDecrypt")->Apply(frame_sizes);

// OpenSSL's ChaCha20-Poly1305 sealing and opening the same payload.
void BM_ChaCha20Poly1305(benchmark::State& state) {
  Bytes buffer(static_cast<std::size_t>(state.range(0)), 0x5A);
  Bytes out(buffer.size());
  std::uint8_t iv[12] = {};
  std::uint8_t tag[16];
  EVP_CIPHER_CTX* seal = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* open = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(seal, EVP_chacha20_poly1305(), nullptr, kKey.data(), iv);
  EVP_DecryptInit_ex(open, EVP_chacha20_poly1305(), nullptr, kKey.data(), iv);
  int length = 0;
  for (auto _ : state) {
    EVP_EncryptInit_ex(seal, nullptr, nullptr, nullptr, iv);
    EVP_EncryptUpdate(seal, out.data(), &length, buffer.data(), static_cast<int>(buffer.size()));
    EVP_EncryptFinal_ex(seal, out.data() + length, &length);
    EVP_CIPHER_CTX_ctrl(seal, EVP_CTRL_AEAD_GET_TAG, 16, tag);
    EVP_DecryptInit_ex(open, nullptr, nullptr, nullptr, iv);
    EVP_DecryptUpdate(open, buffer.data(), &length, out.data(), static_cast<int>(out.size()));
    EVP_CIPHER_CTX_ctrl(open, EVP_CTRL_AEAD_SET_TAG, 16, tag);
    benchmark::DoNotOptimize(EVP_DecryptFinal_ex(open, buffer.data() + length, &length));
  }
  EVP_CIPHER_CTX_free(seal);
  EVP_CIPHER_CTX_free(open);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChaCha20Poly1305)->Apply(frame_sizes);

// A signed server value, made once.
struct ServerSide {
  Bytes public_value;
  Bytes signature;
};
const ServerSide& server_side() {
  static const ServerSide* side = [] {
    auto pair = qs::DhKeyPair::generate();
    auto* made = new ServerSide{pair->public_value(), {}};
    made->signature = qs::testkit::TestRsaKey::shared().sign(made->public_value);
    return made;
  }();
  return *side;
}

// The client's CPU work of one handshake, without the network: key pair,
// hello, signature check, shared secret, key derivation, response, codec.
void BM_HandshakeCpu(benchmark::State& state) {
  const auto& server = server_side();
  const auto& modulus = qs::testkit::TestRsaKey::shared().modulus();
  const std::array<std::uint8_t, 16> nonce = {};
  Bytes answer(260, 0x33);
  for (auto _ : state) {
    auto pair = qs::DhKeyPair::generate();
    Bytes accumulator = qs::build_client_hello(pair->public_value(), nonce);
    accumulator.insert(accumulator.end(), answer.begin(), answer.end());
    if (!qs::verify_server_signature(server.public_value, server.signature, modulus)) state.SkipWithError("verify");
    auto secret = pair->shared_secret(server.public_value);
    const qs::ApSessionKeys keys = qs::derive_session_keys(*secret, accumulator);
    benchmark::DoNotOptimize(qs::build_client_response(keys.challenge_answer));
    qs::ApFrameCodec codec(keys.send_key, keys.receive_key);
    benchmark::DoNotOptimize(codec);
  }
}
BENCHMARK(BM_HandshakeCpu)->Unit(benchmark::kMicrosecond);

// Its anchor: two constant-time exponentiations in the 768-bit group, one
// RSA-2048 verification and six HMAC-SHA1, called on OpenSSL directly.
void BM_HandshakeOpenSslPrimitives(benchmark::State& state) {
  const auto& server = server_side();
  const auto& modulus = qs::testkit::TestRsaKey::shared().modulus();
  BIGNUM* prime = BN_get_rfc2409_prime_768(nullptr);
  BIGNUM* two = BN_new();
  BN_set_word(two, 2);
  BIGNUM* exponent = BN_new();
  BIGNUM* result = BN_new();
  BIGNUM* peer = BN_bin2bn(server.public_value.data(), static_cast<int>(server.public_value.size()), nullptr);
  BN_CTX* context = BN_CTX_new();
  Bytes accumulator(420, 0x44);
  std::uint8_t mac[20];
  for (auto _ : state) {
    BN_rand(exponent, 760, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_mod_exp_mont_consttime(result, two, exponent, prime, context, nullptr);
    BN_mod_exp_mont_consttime(result, peer, exponent, prime, context, nullptr);
    // RSA verification through the product's helper is itself only OpenSSL calls.
    benchmark::DoNotOptimize(qs::verify_server_signature(server.public_value, server.signature, modulus));
    for (int i = 0; i < 6; ++i) {
      HMAC(EVP_sha1(), server.public_value.data(), 96, accumulator.data(), accumulator.size(), mac, nullptr);
    }
    benchmark::DoNotOptimize(mac);
  }
  for (BIGNUM* number : {prime, two, exponent, result, peer}) BN_free(number);
  BN_CTX_free(context);
}
BENCHMARK(BM_HandshakeOpenSslPrimitives)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
