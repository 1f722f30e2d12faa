#include "session/ap/shannon.h"

#include <bit>
#include <cstring>

namespace qs {
namespace {

constexpr std::uint32_t kInitKonst = 0x6996c53a;
constexpr int kKeyWord = 13;  // KEYP: where key material and MAC input enter
constexpr int kFold = 16;     // steps of one diffusion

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

}  // namespace

void Shannon::step() {
  std::uint32_t t = f1(reg(12) ^ reg(13) ^ konst_) ^ std::rotl(reg(0), 1);
  head_ = (head_ + 1) & (kWords - 1);
  reg(15) = t;
  t = f2(reg(2) ^ reg(15));
  reg(0) ^= t;
  sbuf_ = t ^ reg(8) ^ reg(12);
}

void Shannon::crc(std::uint32_t word) {
  const std::uint32_t t = crc_reg(0) ^ crc_reg(2) ^ crc_reg(15) ^ word;
  crc_head_ = (crc_head_ + 1) & (kWords - 1);
  crc_reg(15) = t;
}

void Shannon::mac(std::uint32_t word) {
  crc(word);
  reg(kKeyWord) ^= word;
}

void Shannon::diffuse() {
  for (int i = 0; i < kFold; ++i) step();
}

Shannon::Register Shannon::logical_register() {
  Register words;
  for (int i = 0; i < kWords; ++i) words[i] = reg(i);
  return words;
}

void Shannon::set_register(const Register& words) {
  register_ = words;
  head_ = 0;
}

void Shannon::load(std::span<const std::uint8_t> material) {
  const std::size_t whole = material.size() & ~std::size_t{3};
  for (std::size_t i = 0; i < whole; i += 4) {
    reg(kKeyWord) ^= load_le(material.data() + i);
    step();
  }
  if (whole < material.size()) {
    std::uint8_t padded[4] = {};
    std::memcpy(padded, material.data() + whole, material.size() - whole);
    reg(kKeyWord) ^= load_le(padded);
    step();
  }
  reg(kKeyWord) ^= static_cast<std::uint32_t>(material.size());
  step();
  crc_ = logical_register();
  crc_head_ = 0;
  diffuse();
  for (int i = 0; i < kWords; ++i) reg(i) ^= crc_reg(i);
}

void Shannon::key(std::span<const std::uint8_t> key) {
  Register words;
  words[0] = words[1] = 1;
  for (int i = 2; i < kWords; ++i) words[i] = words[i - 1] + words[i - 2];
  set_register(words);
  konst_ = kInitKonst;
  load(key);
  konst_ = reg(0);
  saved_ = logical_register();
  nbuf_ = 0;
}

void Shannon::nonce(std::span<const std::uint8_t> nonce) {
  set_register(saved_);
  konst_ = kInitKonst;
  load(nonce);
  konst_ = reg(0);
  nbuf_ = 0;
}

void Shannon::stream(std::span<std::uint8_t> bytes) {
  std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  while (nbuf_ > 0 && n > 0) {
    *p++ ^= static_cast<std::uint8_t>(sbuf_);
    sbuf_ >>= 8;
    nbuf_ -= 8;
    --n;
  }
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
void Shannon::crypt(std::uint8_t* p, std::size_t n) {
  // One byte of a partial word: the plaintext goes into mbuf at its bit place.
  auto partial_byte = [this](std::uint8_t& byte) {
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
    if (nbuf_ > 0) return;
    mac(mbuf_);
  }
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
  reg(kKeyWord) ^= kInitKonst ^ (static_cast<std::uint32_t>(nbuf_) << 3);
  nbuf_ = 0;
  for (int i = 0; i < kWords; ++i) reg(i) ^= crc_reg(i);
  diffuse();
  std::uint8_t* p = out.data();
  std::size_t owed = out.size();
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
