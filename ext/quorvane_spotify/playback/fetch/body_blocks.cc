#include "playback/fetch/body_blocks.h"

#include <algorithm>

namespace qs {

BodyBlocks& BodyBlocks::shared() {
  static BodyBlocks* blocks = new BodyBlocks();  // used by download tasks until the process ends
  return *blocks;
}

std::string BodyBlocks::take(std::size_t length) {
  quorvane::MutexLock lock(mutex_);
  if (kept_.empty()) return {};
  auto chosen = kept_.end();
  for (auto block = kept_.begin(); block != kept_.end(); ++block) {
    const bool fits = block->capacity() >= length;
    if (chosen == kept_.end()) {
      chosen = block;
    } else if (fits != (chosen->capacity() >= length)) {
      if (fits) chosen = block;
    } else if (fits ? block->capacity() < chosen->capacity() : block->capacity() > chosen->capacity()) {
      chosen = block;
    }
  }
  std::string block = std::move(*chosen);
  kept_.erase(chosen);
  return block;
}

void BodyBlocks::give_back(std::string block) {
  if (block.capacity() > kLargestKeptBlock) return;
  block.clear();
  quorvane::MutexLock lock(mutex_);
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
