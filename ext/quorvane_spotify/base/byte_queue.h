// A growable byte buffer read from the front and filled at the back.
//
// Consuming from the front only moves a read offset, so a view of consumed
// bytes (a decoded frame's payload) stays valid until the next call that adds
// bytes; adding compacts the buffer first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace qs {

class ByteQueue {
 public:
  std::size_t size() const { return bytes_.size() - start_; }
  bool empty() const { return size() == 0; }
  std::uint8_t* data() { return bytes_.data() + start_; }
  const std::uint8_t* data() const { return bytes_.data() + start_; }

  void consume(std::size_t count) { start_ += count; }

  // Writable room for `count` further bytes at the back; commit() what was filled.
  std::span<std::uint8_t> prepare(std::size_t count) {
    compact();
    filled_ = bytes_.size();
    bytes_.resize(filled_ + count);
    return std::span(bytes_).subspan(filled_);
  }
  void commit(std::size_t count) { bytes_.resize(filled_ + count); }

  void append(std::span<const std::uint8_t> more) {
    compact();
    bytes_.insert(bytes_.end(), more.begin(), more.end());
  }

 private:
  void compact() {
    if (start_ == 0) return;
    std::memmove(bytes_.data(), bytes_.data() + start_, size());
    bytes_.resize(size());
    start_ = 0;
  }

  std::vector<std::uint8_t> bytes_;
  std::size_t start_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace qs
