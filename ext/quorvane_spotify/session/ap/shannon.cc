/*
 * Implements the Shannon stream cipher with its MAC: key() loads a key and saves the state,
 * nonce() restores that state and loads a nonce, then encrypt(), decrypt() or mac_only() feed data
 * while a CRC register accumulates plaintext words, and finish() folds the CRC in and emits the
 * MAC. The 16-word register_ advances one word per step(); the block paths run sixteen unrolled
 * steps on a local copy without shifting. sbuf_ holds the current keystream word, nbuf_ its unused
 * bits and mbuf_ a partial plaintext word, so calls may split data at any byte.
 */
#include "session/ap/shannon.h"

#include <bit>
#include <cstring>
#include <utility>

namespace qs {
namespace {

constexpr std::uint32_t kInitKonst = 0x6996c53a;
constexpr int kKeyWord = 13;  // KEYP: where key material and MAC input enter
constexpr int kBlockBytes = 64;

std::uint32_t f1(std::uint32_t w) {
  w ^= std::rotl(w, 5) | std::rotl(w, 7);
  w ^= std::rotl(w, 19) | std::rotl(w, 22);
  return w;
}

std::uint32_t f2(std::uint32_t w) {
  w ^= std::rotl(w, 7) | std::rotl(w, 22);
  w ^= std::rotl(w, 5) | std::rotl(w, 19);
  return w;
}

std::uint32_t load_le(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

void store_le(std::uint8_t* p, std::uint32_t w) {
  p[0] = static_cast<std::uint8_t>(w);
  p[1] = static_cast<std::uint8_t>(w >> 8);
  p[2] = static_cast<std::uint8_t>(w >> 16);
  p[3] = static_cast<std::uint8_t>(w >> 24);
}

// Inside a block of sixteen steps the registers are not shifted: before step i
// logical word k sits at index (i + k) % 16, and after sixteen steps every word
// is back at its logical index. With constant indices the compiler keeps the
// words in registers or fixed stack slots.
using Words = std::uint32_t[16];

// For example, at step 3 logical word 0 sits at index 3 and word 13 at index 0.
constexpr int at(int step, int word) { return (step + word) & 15; }

template <int I>
[[gnu::always_inline]] inline std::uint32_t block_step(Words& r, std::uint32_t konst) {
  // Word 0 of one step feeds word 0 of the next through f2; the words that do
  // not depend on it are combined first to keep that chain short.
  const std::uint32_t feedback = f1(r[at(I, 12)] ^ r[at(I, 13)] ^ konst);
  const std::uint32_t rotated = std::rotl(r[at(I, 0)], 1);
  r[at(I, 0)] = feedback ^ rotated;  // logical word 15 once the step is done
  // Index at(I + 1, 2) is the word that step() reads as r[2] after its shift, and at(I + 1, 0) is
  // its new r[0], so this matches step() word for word.
  const std::uint32_t t = f2((r[at(I + 1, 2)] ^ feedback) ^ rotated);
  r[at(I + 1, 0)] ^= t;
  return t ^ r[at(I + 1, 8)] ^ r[at(I + 1, 12)];
}

// The MAC word after block_step<I>: the CRC register has not moved yet.
template <int I>
[[gnu::always_inline]] inline void block_mac(Words& r, Words& c, std::uint32_t word) {
  c[at(I, 0)] ^= c[at(I, 2)] ^ c[at(I, 15)] ^ word;
  r[at(I + 1, kKeyWord)] ^= word;
}

template <class Step>
[[gnu::always_inline]] inline void unrolled_block(Step&& step) {
  [&]<int... I>(std::integer_sequence<int, I...>) {
    (step(std::integral_constant<int, I>{}), ...);
  }(std::make_integer_sequence<int, 16>{});
}

}  // namespace

void Shannon::step() {
  auto& r = register_;
  std::uint32_t t = f1(r[12] ^ r[13] ^ konst_) ^ std::rotl(r[0], 1);
  std::memmove(&r[0], &r[1], (kWords - 1) * sizeof(r[0]));
  r[15] = t;
  t = f2(r[2] ^ r[15]);
  r[0] ^= t;
  sbuf_ = t ^ r[8] ^ r[12];
}

void Shannon::mac(std::uint32_t word) {
  auto& c = crc_;
  // The CRC is a 16-word shift register whose new last word is c[0] ^ c[2] ^ c[15] ^ word; the
  // same word also enters the cipher register at word 13.
  const std::uint32_t t = c[0] ^ c[2] ^ c[15] ^ word;
  std::memmove(&c[0], &c[1], (kWords - 1) * sizeof(c[0]));
  c[15] = t;
  register_[kKeyWord] ^= word;
}

void Shannon::diffuse() {
  Words r;
  std::memcpy(r, register_.data(), sizeof(r));
  const std::uint32_t konst = konst_;
  std::uint32_t sbuf = 0;
  unrolled_block([&](auto i) { sbuf = block_step<i>(r, konst); });
  std::memcpy(register_.data(), r, sizeof(r));
  sbuf_ = sbuf;
}

void Shannon::load(std::span<const std::uint8_t> material) {
  // Material is taken four bytes at a time, and a tail of one to three bytes is zero-padded into
  // one more word, so 5 bytes take two steps, then a third for the length.
  const std::size_t whole = material.size() & ~std::size_t{3};
  for (std::size_t i = 0; i < whole; i += 4) {
    register_[kKeyWord] ^= load_le(material.data() + i);
    step();
  }
  if (whole < material.size()) {
    std::uint8_t padded[4] = {};
    std::memcpy(padded, material.data() + whole, material.size() - whole);
    register_[kKeyWord] ^= load_le(padded);
    step();
  }
  register_[kKeyWord] ^= static_cast<std::uint32_t>(material.size());
  step();
  // The CRC register is seeded with the loaded state, and after diffusion it is XORed back in.
  crc_ = register_;
  diffuse();
  for (int i = 0; i < kWords; ++i) register_[i] ^= crc_[i];
}

void Shannon::key(std::span<const std::uint8_t> key) {
  register_[0] = register_[1] = 1;
  // The register starts as a Fibonacci sequence, 1, 1, 2, 3, 5 and so on, wrapping modulo 2^32.
  for (int i = 2; i < kWords; ++i) register_[i] = register_[i - 1] + register_[i - 2];
  konst_ = kInitKonst;
  load(key);
  konst_ = register_[0];
  // saved_ lets nonce() restart from the keyed state, so key() must be called first.
  saved_ = register_;
  nbuf_ = 0;
}

void Shannon::nonce(std::span<const std::uint8_t> nonce) {
  register_ = saved_;
  konst_ = kInitKonst;
  load(nonce);
  konst_ = register_[0];
  nbuf_ = 0;
}

std::size_t Shannon::stream_blocks(std::uint8_t* p, std::size_t n) {
  const std::size_t blocks = n / kBlockBytes;
  if (blocks == 0) return 0;
  Words r;
  std::memcpy(r, register_.data(), sizeof(r));
  const std::uint32_t konst = konst_;
  std::uint32_t sbuf = 0;
  for (std::size_t b = 0; b < blocks; ++b, p += kBlockBytes) {
    unrolled_block([&](auto i) {
      sbuf = block_step<i>(r, konst);
      store_le(p + 4 * i, load_le(p + 4 * i) ^ sbuf);
    });
  }
  std::memcpy(register_.data(), r, sizeof(r));
  sbuf_ = sbuf;
  return blocks * kBlockBytes;
}

void Shannon::stream(std::span<std::uint8_t> bytes) {
  std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  // Uses up keystream bytes left in sbuf_ by an earlier call first, lowest byte first.
  while (nbuf_ > 0 && n > 0) {
    *p++ ^= static_cast<std::uint8_t>(sbuf_);
    sbuf_ >>= 8;
    nbuf_ -= 8;
    --n;
  }
  // Blocks start only with nbuf_ at zero: either the loop above used up sbuf_, or n is zero and no
  // block runs. With nbuf_ at zero and 70 bytes there is one 64-byte block, one word, then two
  // bytes that leave nbuf_ at 16.
  const std::size_t done = stream_blocks(p, n);
  p += done;
  n -= done;
  for (; n >= 4; n -= 4, p += 4) {
    step();
    store_le(p, load_le(p) ^ sbuf_);
  }
  if (n > 0) {
    step();
    nbuf_ = 32;
    while (nbuf_ > 0 && n > 0) {
      *p++ ^= static_cast<std::uint8_t>(sbuf_);
      sbuf_ >>= 8;
      nbuf_ -= 8;
      --n;
    }
  }
}

template <Shannon::Direction direction>
std::size_t Shannon::crypt_blocks(std::uint8_t* p, std::size_t n) {
  const std::size_t blocks = n / kBlockBytes;
  if (blocks == 0) return 0;
  Words r;
  Words c;
  std::memcpy(r, register_.data(), sizeof(r));
  std::memcpy(c, crc_.data(), sizeof(c));
  const std::uint32_t konst = konst_;
  std::uint32_t sbuf = 0;
  for (std::size_t b = 0; b < blocks; ++b, p += kBlockBytes) {
    unrolled_block([&](auto i) {
      sbuf = block_step<i>(r, konst);
      std::uint32_t word = load_le(p + 4 * i);
      // The MAC always takes the plaintext word: decryption strips the keystream before it,
      // encryption adds it after.
      if constexpr (direction == Direction::kDecrypt) word ^= sbuf;
      block_mac<i>(r, c, word);
      if constexpr (direction == Direction::kEncrypt) word ^= sbuf;
      if constexpr (direction != Direction::kMacOnly) store_le(p + 4 * i, word);
    });
  }
  std::memcpy(register_.data(), r, sizeof(r));
  std::memcpy(crc_.data(), c, sizeof(c));
  sbuf_ = sbuf;
  return blocks * kBlockBytes;
}

template <Shannon::Direction direction>
void Shannon::crypt(std::uint8_t* p, std::size_t n) {
  // One byte of a partial word: the plaintext goes into mbuf at its bit place.
  auto partial_byte = [this](std::uint8_t& byte) {
    // nbuf_ counts unused bits, so with 32 left the byte uses keystream bits 0 to 7 and goes into
    // the lowest byte of mbuf_, matching the little-endian word order.
    const auto key_byte = static_cast<std::uint8_t>(sbuf_ >> (32 - nbuf_));
    if constexpr (direction == Direction::kDecrypt) byte ^= key_byte;
    mbuf_ ^= std::uint32_t{byte} << (32 - nbuf_);
    if constexpr (direction == Direction::kEncrypt) byte ^= key_byte;
    nbuf_ -= 8;
  };

  if (nbuf_ > 0) {
    while (nbuf_ > 0 && n > 0) {
      partial_byte(*p++);
      --n;
    }
    // The word is still incomplete, so it is not MACed yet and whole-word processing cannot start.
    if (nbuf_ > 0) return;
    mac(mbuf_);
  }
  const std::size_t done = crypt_blocks<direction>(p, n);
  p += done;
  n -= done;
  for (; n >= 4; n -= 4, p += 4) {
    step();
    std::uint32_t word = load_le(p);
    if constexpr (direction == Direction::kDecrypt) word ^= sbuf_;
    mac(word);
    if constexpr (direction == Direction::kEncrypt) word ^= sbuf_;
    if constexpr (direction != Direction::kMacOnly) store_le(p, word);
  }
  if (n > 0) {
    step();
    mbuf_ = 0;
    nbuf_ = 32;
    while (nbuf_ > 0 && n > 0) {
      partial_byte(*p++);
      --n;
    }
  }
}

void Shannon::mac_only(std::span<const std::uint8_t> bytes) {
  // The MAC-only path never writes through the pointer.
  crypt<Direction::kMacOnly>(const_cast<std::uint8_t*>(bytes.data()), bytes.size());
}

void Shannon::encrypt(std::span<std::uint8_t> bytes) {
  crypt<Direction::kEncrypt>(bytes.data(), bytes.size());
}

void Shannon::decrypt(std::span<std::uint8_t> bytes) {
  crypt<Direction::kDecrypt>(bytes.data(), bytes.size());
}

void Shannon::finish(std::span<std::uint8_t> out) {
  if (nbuf_ > 0) mac(mbuf_);
  step();
  // nbuf_ still holds the unused bits of a pending partial word, so one pending byte leaves 24 and
  // adds 192 here.
  register_[kKeyWord] ^= kInitKonst ^ (static_cast<std::uint32_t>(nbuf_) << 3);
  nbuf_ = 0;
  for (int i = 0; i < kWords; ++i) register_[i] ^= crc_[i];
  diffuse();
  std::uint8_t* p = out.data();
  std::size_t owed = out.size();
  // Each step yields one MAC word; a final one to three bytes take the low bytes of one more word.
  while (owed > 0) {
    step();
    if (owed >= 4) {
      store_le(p, sbuf_);
      p += 4;
      owed -= 4;
    } else {
      for (std::size_t j = 0; j < owed; ++j) p[j] = static_cast<std::uint8_t>(sbuf_ >> (8 * j));
      owed = 0;
    }
  }
}

}  // namespace qs
