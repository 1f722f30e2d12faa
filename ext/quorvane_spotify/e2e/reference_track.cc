/*
 * Locates a stereo block of delivered audio in the reference decode and finds where the two part,
 * comparing each sample within one tolerance. matches_at is the one comparison every search uses.
 * find_near tries frames spreading out from a guess, and find falls back to a scan from frame
 * zero. landing judges only a leading window, and first_difference walks a block against the
 * track.
 */
#include "reference_track.h"

#include <algorithm>
#include <cmath>

namespace qs::e2e {
namespace {

// The player narrows each sample to float after the same arithmetic as the
// reference's: they agree to about the float's last bit.
constexpr float kSampleTolerance = 1e-6f;

bool same_sample(float a, float b) { return std::fabs(a - b) <= kSampleTolerance; }

}  // namespace

bool ReferenceTrack::matches_at(const std::vector<float>& block, std::int64_t from, std::int64_t count,
                                std::int64_t first) const {
  // Rejects starts that fall outside the track; `block` must itself hold `from + count` frames.
  if (first < 0 || first + count > frames()) return false;
  for (std::int64_t i = 0; i < 2 * count; ++i) {
    if (!same_sample(samples_[static_cast<std::size_t>(2 * first + i)], block[static_cast<std::size_t>(2 * from + i)]))
      return false;
  }
  return true;
}

std::optional<std::int64_t> ReferenceTrack::find_near(const std::vector<float>& block, std::int64_t count,
                                                      std::int64_t near, std::int64_t reach) const {
  // With near 100 and reach 2, it tries 100, 99, 101, 98, 102, so the lower frame wins a tie.
  for (std::int64_t distance = 0; distance <= reach; ++distance) {
    if (matches_at(block, 0, count, near - distance)) return near - distance;
    if (distance != 0 && matches_at(block, 0, count, near + distance)) return near + distance;
  }
  return std::nullopt;
}

std::optional<std::int64_t> ReferenceTrack::find(const std::vector<float>& block, std::int64_t near,
                                                 std::int64_t reach) const {
  const auto count = static_cast<std::int64_t>(block.size() / 2);
  if (const std::optional<std::int64_t> close = find_near(block, count, near, reach)) return close;
  // Scans every start, costing frames times count comparisons.
  for (std::int64_t first = 0; first + count <= frames(); ++first) {
    if (matches_at(block, 0, count, first)) return first;
  }
  return std::nullopt;
}

std::optional<std::int64_t> ReferenceTrack::landing(const std::vector<float>& played, std::int64_t near,
                                                    std::int64_t reach) const {
  // A block of 10000 samples is judged by 4096 frames; one of 1000 samples by 500.
  const std::int64_t count = std::min<std::int64_t>(4096, static_cast<std::int64_t>(played.size() / 2));
  if (count == 0) return std::nullopt;
  return find_near(played, count, near, reach);
}

std::optional<std::int64_t> ReferenceTrack::first_difference(const std::vector<float>& played,
                                                             std::int64_t first) const {
  // Frames left from `first`, counted as zero past the track's end.
  const auto rest = static_cast<std::size_t>(2 * std::max<std::int64_t>(0, frames() - first));
  const std::size_t common = std::min(played.size(), rest);
  for (std::size_t i = 0; i < common; ++i) {
    if (!same_sample(played[i], samples_[static_cast<std::size_t>(2 * first) + i]))
      return static_cast<std::int64_t>(i / 2);
  }
  // With 10 frames left and 15 matching frames played, it answers 10.
  if (played.size() != rest) return static_cast<std::int64_t>(common / 2);
  return std::nullopt;
}

}  // namespace qs::e2e
