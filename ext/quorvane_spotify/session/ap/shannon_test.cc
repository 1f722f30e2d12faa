/*
 * Checks Shannon against the JSON vectors from test_data: the designers' keystream, MAC-only,
 * encrypt-then-decrypt, iterated and mixed-operation runs, one independent key and plaintext, and
 * codec-style vectors keyed once and restarted per vector with a four-byte counter nonce. Most
 * tests repeat a run byte by byte or in uneven pieces and expect the same bytes and MAC, which is
 * how the buffering of partial words gets covered. Each cipher is local to its test, and every run
 * calls key() before nonce() or any data call.
 */
#include "session/ap/shannon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/ap/ap_test_data.h"

namespace qs {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test_data::from_hex;

Bytes from_ascii(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Requires n <= bytes.size(); a larger n runs past the end.
Bytes first(const Bytes& bytes, std::size_t n) { return Bytes(bytes.begin(), bytes.begin() + n); }

const nlohmann::json& vectors() { return test_data::shannon_vectors(); }

const nlohmann::json& designers() { return vectors()["designers"]; }

// Returned by value, so each caller gets its own state keyed with the designers' ASCII key but not
// yet given a nonce.
Shannon designers_cipher() {
  Shannon cipher;
  cipher.key(from_ascii(designers()["key_ascii"]));
  return cipher;
}

const Bytes kZeroNonce(4, 0);

// Streaming over zeros leaves the raw keystream in the buffer; only its first 20 bytes are in the
// vector, but the byte-by-byte run must match all 100, which drives the one-byte partial-word
// path.
TEST(Shannon, DesignersStreamInOneCallAndByteByByte) {
  const Bytes expected = from_hex(designers()["stream_100_zero_bytes_first_20"]);
  Shannon whole = designers_cipher();
  whole.nonce(kZeroNonce);
  Bytes buffer(100, 0);
  whole.stream(buffer);
  EXPECT_EQ(first(buffer, 20), expected);

  Shannon bytewise = designers_cipher();
  bytewise.nonce(kZeroNonce);
  Bytes single(100, 0);
  for (auto& byte : single) bytewise.stream(std::span(&byte, 1));
  EXPECT_EQ(single, buffer);
}

// The first call of 100 bytes makes the long second call begin at an offset that is not a multiple
// of 64, and bytes 1,000,000 to 1,000,019 of the buffer are compared.
TEST(Shannon, DesignersStreamAtOneMillion) {
  Shannon cipher = designers_cipher();
  cipher.nonce(kZeroNonce);
  Bytes buffer(100 + 1000000, 0);
  cipher.stream(std::span(buffer).first(100));
  cipher.stream(std::span(buffer).subspan(100));
  EXPECT_EQ(Bytes(buffer.begin() + 1000000, buffer.begin() + 1000020),
            from_hex(designers()["stream_bytes_1000000_to_1000019"]));
}

// Same 100 zero bytes, fed to the MAC only, then a 20-byte finish; the byte-wise run must give the
// same MAC.
TEST(Shannon, DesignersMacOnlyInOneCallAndByteByByte) {
  const Bytes expected = from_hex(designers()["maconly_100_zero_bytes_finish_20"]);
  const Bytes zeros(100, 0);
  Shannon whole = designers_cipher();
  whole.nonce(kZeroNonce);
  whole.mac_only(zeros);
  Bytes mac(20);
  whole.finish(mac);
  EXPECT_EQ(mac, expected);

  Shannon bytewise = designers_cipher();
  bytewise.nonce(kZeroNonce);
  for (const auto& byte : zeros) bytewise.mac_only(std::span(&byte, 1));
  Bytes mac_bytewise(20);
  bytewise.finish(mac_bytewise);
  EXPECT_EQ(mac_bytewise, expected);
}

// nonce() restarts from the keyed state, so decrypting under the same nonce must give back the
// zeros and, since both directions MAC the plaintext, the same 20-byte MAC.
TEST(Shannon, DesignersEncryptThenDecrypt) {
  Shannon cipher = designers_cipher();
  cipher.nonce(kZeroNonce);
  Bytes buffer(100, 0);
  cipher.encrypt(buffer);
  Bytes mac(20);
  cipher.finish(mac);
  EXPECT_EQ(first(buffer, 20), from_hex(designers()["encrypt_100_zero_bytes_first_20"]));
  EXPECT_EQ(mac, from_hex(designers()["encrypt_100_zero_bytes_finish_20"]));

  cipher.nonce(kZeroNonce);
  cipher.decrypt(buffer);
  Bytes decrypt_mac(20);
  cipher.finish(decrypt_mac);
  EXPECT_EQ(buffer, Bytes(100, 0));
  EXPECT_EQ(decrypt_mac, mac);
}

// No nonce() between rounds, so each stream runs straight from the new keyed state and XORs
// keystream into the 20 bytes just used as the key.
TEST(Shannon, DesignersIteratedKeyStream) {
  Shannon cipher = designers_cipher();
  cipher.nonce(kZeroNonce);
  Bytes buffer(20, 0);
  cipher.stream(buffer);
  for (int i = 0; i < 999999; ++i) {
    cipher.key(buffer);
    cipher.stream(buffer);
  }
  EXPECT_EQ(buffer, from_hex(designers()["iterated_key_stream_999999"]));
}

// Starts with an empty nonce; each round then uses bytes 0..3 as nonce and overwrites only them,
// so bytes 4..19 keep the first stream's output.
TEST(Shannon, DesignersIteratedNonceStream) {
  Shannon cipher = designers_cipher();
  cipher.nonce({});
  Bytes buffer(20, 0);
  cipher.stream(buffer);
  for (int i = 0; i < 999999; ++i) {
    cipher.nonce(std::span(buffer).first(4));
    cipher.stream(std::span(buffer).first(4));
  }
  EXPECT_EQ(buffer, from_hex(designers()["iterated_nonce_stream_999999"]));
}

// The last MAC picks the next round: mac_size 5..20, crypt and MAC-only sizes 0..255 each, and
// mac[3] & 3 one of four orderings. The largest end offset is 255 + 255 = 510, within the 520-byte
// buffer. Round one has an all-zero MAC: five MAC bytes, two empty calls, case 0, and no nonce
// before it.
TEST(Shannon, DesignersMixedOperations) {
  Shannon cipher = designers_cipher();
  Bytes buffer(520, 0);
  Bytes mac(20, 0);
  for (int i = 0; i < 1000000; ++i) {
    const std::size_t mac_size = 5 + mac[0] % 16;
    const std::size_t crypt_size = mac[1];
    const std::size_t mac_only_size = mac[2];
    const auto crypt_first = std::span(buffer).first(crypt_size);
    const auto mac_first = std::span(buffer).first(mac_only_size);
    switch (mac[3] & 3) {
      case 0:
        cipher.mac_only(mac_first);
        cipher.encrypt(std::span(buffer).subspan(mac_only_size, crypt_size));
        break;
      case 1:
        cipher.encrypt(crypt_first);
        cipher.mac_only(std::span(buffer).subspan(crypt_size, mac_only_size));
        break;
      case 2:
        cipher.mac_only(mac_first);
        cipher.decrypt(std::span(buffer).subspan(mac_only_size, crypt_size));
        break;
      case 3:
        cipher.decrypt(crypt_first);
        cipher.mac_only(std::span(buffer).subspan(crypt_size, mac_only_size));
        break;
    }
    cipher.finish(std::span(mac).first(mac_size));
    // The nonce takes all 20 bytes, including any tail that finish() left from earlier rounds.
    cipher.nonce(mac);
  }
  EXPECT_EQ(mac, from_hex(designers()["mixed_operations_1000000_mac"]));
}

// Keyed but given no nonce, so encryption runs from the keyed state itself.
TEST(Shannon, IndependentVector) {
  const auto& vector = vectors()["independent"];
  Shannon cipher;
  cipher.key(from_hex(vector["key"]));
  Bytes buffer = from_ascii(vector["plaintext_ascii"]);
  cipher.encrypt(buffer);
  Bytes mac(16);
  cipher.finish(mac);
  EXPECT_EQ(buffer, from_hex(vector["ciphertext"]));
  EXPECT_EQ(mac, from_hex(vector["finish_16"]));
}

// Every codec-style vector in one call, split into uneven pieces, and back.
TEST(Shannon, CodecKeyVectorsWholeSplitAndDecrypted) {
  const Bytes key = from_hex(vectors()["codec_key"]);
  Shannon cipher;
  cipher.key(key);
  for (const auto& vector : vectors()["encrypt"]) {
    const std::uint32_t counter = vector["nonce_counter"];
    // The counter becomes a big-endian four-byte nonce, most significant byte first.
    const Bytes nonce = {static_cast<std::uint8_t>(counter >> 24), static_cast<std::uint8_t>(counter >> 16),
                         static_cast<std::uint8_t>(counter >> 8), static_cast<std::uint8_t>(counter)};
    const Bytes plaintext = from_hex(vector["plaintext"]);
    const Bytes ciphertext = from_hex(vector["ciphertext"]);
    SCOPED_TRACE(testing::Message() << "counter " << counter << ", " << plaintext.size() << " bytes");

    Bytes whole = plaintext;
    cipher.nonce(nonce);
    cipher.encrypt(whole);
    Bytes mac4(4);
    cipher.finish(mac4);
    EXPECT_EQ(whole, ciphertext);
    EXPECT_EQ(mac4, from_hex(vector["mac4"]));

    // Pieces of 1, 2, 3, 5 and 7 bytes split words at different offsets; the 16-byte MAC is
    // checked here, the 4-byte MAC only on the whole-call run.
    for (const std::size_t piece : {1, 2, 3, 5, 7}) {
      Bytes split = plaintext;
      cipher.nonce(nonce);
      for (std::size_t at = 0; at < split.size(); at += piece) {
        // The min trims the last piece when the size is not a multiple of the piece length.
        cipher.encrypt(std::span(split).subspan(at, std::min(piece, split.size() - at)));
      }
      Bytes mac16(16);
      cipher.finish(mac16);
      EXPECT_EQ(split, ciphertext) << "pieces of " << piece;
      EXPECT_EQ(mac16, from_hex(vector["mac16"])) << "pieces of " << piece;
    }

    // Decryption MACs the recovered plaintext, so it must reproduce the encrypt run's four-byte
    // MAC.
    Bytes decrypted = ciphertext;
    cipher.nonce(nonce);
    cipher.decrypt(decrypted);
    Bytes decrypt_mac(4);
    cipher.finish(decrypt_mac);
    EXPECT_EQ(decrypted, plaintext);
    EXPECT_EQ(decrypt_mac, mac4);
  }
}

}  // namespace
}  // namespace qs
