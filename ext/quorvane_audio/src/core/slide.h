// Attribute slides: a channel's volume, pan or rate moving toward a target
// over a time, linearly or logarithmically. Callers start slides; the mix
// callback and the attribute queries advance them. The fields are atomic
// words: a slide is written completely before it is marked active.
#pragma once

#include <atomic>
#include <cstdint>

namespace qa {

class Channel;

struct Slide {
  std::atomic<bool> active{false};
  std::atomic<float> start{0.0f};
  std::atomic<float> target{0.0f};
  std::atomic<double> start_time{0.0};
  std::atomic<double> duration{0.0};  // seconds
  std::atomic<bool> logarithmic{false};
};

enum SlideIndex { kSlideVolume = 0, kSlidePan = 1, kSlideRate = 2, kSlideCount = 3 };

// Starts a slide of attribute `id` (1 rate, 2 volume, 3 pan; TONIX_SLIDE_LOG
// may be or-ed in). False for any other id. A duration of 0 applies the
// target at once.
bool start_slide(Channel& channel, uint32_t id, float target, uint32_t milliseconds);

// Advances every active slide to now. True when a volume slide toward a
// negative target ended and stopped the channel.
bool update_slides(Channel& channel);

}  // namespace qa
