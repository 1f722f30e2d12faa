/*
 * Keeps a small pool of emptied string blocks behind one mutex, with a count of live Use objects
 * so the pool is emptied when the last one goes away. take hands out and removes the smallest kept
 * block with enough capacity; give_back clears a block and keeps it, or drops it when it is too
 * large.
 */
#include "playback/fetch/body_blocks.h"

#include <algorithm>

namespace qs {

BodyBlocks::Use::Use(BodyBlocks& blocks) : blocks_(&blocks) {
  quorvane::MutexLock lock(blocks.mutex_);
  ++blocks.users_;
}

BodyBlocks::Use::~Use() {
  // A moved-from Use holds a null pointer and must not lower the count a second time.
  if (blocks_ == nullptr) return;
  quorvane::MutexLock lock(blocks_->mutex_);
  if (--blocks_->users_ == 0) blocks_->kept_.clear();
}

BodyBlocks& BodyBlocks::shared() {
  static BodyBlocks* blocks = new BodyBlocks();  // used by download tasks until the process ends
  return *blocks;
}

std::string BodyBlocks::take(std::size_t length) {
  quorvane::MutexLock lock(mutex_);
  auto chosen = kept_.end();
  for (auto block = kept_.begin(); block != kept_.end(); ++block) {
    if (block->capacity() >= length && (chosen == kept_.end() || block->capacity() < chosen->capacity()))
      chosen = block;
  }
  if (chosen == kept_.end()) return {};
  std::string block = std::move(*chosen);
  kept_.erase(chosen);
  return block;
}

void BodyBlocks::give_back(std::string block) {
  if (block.capacity() > kLargestKeptBlock) return;
  block.clear();
  quorvane::MutexLock lock(mutex_);
  // When the pool is full, the returned block replaces the smallest kept one only if it is larger.
  // The pool therefore drifts toward the largest blocks seen, and a smaller block is simply freed.
  if (kept_.size() < kKeptBlocks) {
    kept_.push_back(std::move(block));
    return;
  }
  auto smallest = std::min_element(kept_.begin(), kept_.end(), [](const std::string& a, const std::string& b) {
    return a.capacity() < b.capacity();
  });
  if (smallest->capacity() < block.capacity()) *smallest = std::move(block);
}

std::size_t BodyBlocks::kept() const {
  quorvane::MutexLock lock(mutex_);
  return kept_.size();
}

}  // namespace qs
