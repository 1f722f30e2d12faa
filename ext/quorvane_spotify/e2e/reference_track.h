// The playable track as the library must deliver it (its file's own decode,
// see file_decode.h), and where delivered audio sits in it, sample for sample
// within one tolerance.
//
//   const ReferenceTrack track(as_delivered(decode.samples));
//   const auto landing = track.landing(reader.samples, target_frame, decode.largest_packet);
//   EXPECT_FALSE(track.first_difference(reader.samples, *landing));
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace qs::e2e {

// Frames are two samples, left and right.
class ReferenceTrack {
 public:
  explicit ReferenceTrack(std::vector<float> samples) : samples_(std::move(samples)) {}

  std::int64_t frames() const { return static_cast<std::int64_t>(samples_.size() / 2); }

  // Whether `count` frames of `block` from its frame `from` are the track's from `first` on.
  bool matches_at(const std::vector<float>& block, std::int64_t from, std::int64_t count, std::int64_t first) const;

  // The track's frame where `block` (all of it) begins: searched from `near`
  // outwards up to `reach` frames, then anywhere; none when it is not the track's.
  std::optional<std::int64_t> find(const std::vector<float>& block, std::int64_t near, std::int64_t reach) const;

  // The track's frame where `played` begins, judged by its first 4096
  // frames: found within `reach` frames of `near`, or none.
  std::optional<std::int64_t> landing(const std::vector<float>& played, std::int64_t near, std::int64_t reach) const;

  // The first frame of `played` that is not the track's from its frame
  // `first` on, counting a `played` that stops short of the track's end or
  // goes past it; none when `played` is exactly the rest of the track.
  std::optional<std::int64_t> first_difference(const std::vector<float>& played, std::int64_t first = 0) const;

 private:
  // `find` within `reach` of `near` only.
  std::optional<std::int64_t> find_near(const std::vector<float>& block, std::int64_t count, std::int64_t near,
                                        std::int64_t reach) const;

  std::vector<float> samples_;
};

}  // namespace qs::e2e
