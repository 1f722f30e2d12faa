// Memory for the bodies of range requests. A body arrives whole in one block
// of up to megabytes; a block handed back once written serves a later range,
// of this file or the next one, instead of new memory whose pages are faulted
// in afresh and unmapped again after every range.
//
//   std::string block = blocks.take(length);   // empty, room for `length` when one was kept
//   ... fill, hand on, write ...
//   blocks.give_back(std::move(block));
//
// Two blocks of at most 32 MiB are kept while a streamed file is open (each
// holds a Use), none once the last is gone: no range request is longer
// (AudioFetchParams::maximum_request_size), so every body fits a kept block
// once one that large has been used.
//
// Threading: every member may be called from any thread. The mutex is a
// leaf: nothing is taken while it is held.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/mutex.h"

namespace qs {

class BodyBlocks {
 public:
  static constexpr std::size_t kKeptBlocks = 2;
  static constexpr std::size_t kLargestKeptBlock = std::size_t{32} << 20;

  // A user of the blocks, such as one streamed file: once the last is gone,
  // no block is kept.
  class Use {
   public:
    explicit Use(BodyBlocks& blocks);
    Use(Use&& other) noexcept : blocks_(std::exchange(other.blocks_, nullptr)) {}
    Use& operator=(Use&&) = delete;
    ~Use();

   private:
    BodyBlocks* blocks_;
  };

  // The blocks of every streamed file of the process.
  static BodyBlocks& shared();

  [[nodiscard]] Use use() { return Use(*this); }

  // An empty block: the smallest kept one with room for `length` bytes, else
  // a new one (a kept block too small would be freed by the first reserve).
  std::string take(std::size_t length);
  // Keeps the block for a later range when it is not too large, in place of
  // a smaller one when enough are kept.
  void give_back(std::string block);

  std::size_t kept() const;

 private:
  mutable quorvane::Mutex mutex_;
  std::vector<std::string> kept_ QUORVANE_GUARDED_BY(mutex_);
  std::size_t users_ QUORVANE_GUARDED_BY(mutex_) = 0;
};

}  // namespace qs
