/*
 * Starts and advances attribute slides on a Channel. start_slide fills one of three Slide records
 * and marks it active last. update_slides interpolates each active record by the time elapsed on
 * the monotonic clock and writes the result into the channel's volume, pan or rate. A volume slide
 * given a negative target is marked in stored_attributes[0] and stops the channel when it ends.
 */
#include "src/core/slide.h"

#include <algorithm>
#include <cmath>

#include "src/core/channel.h"
#include "src/core/sync.h"

namespace qa {
namespace {

std::atomic<float>& slid_value(Channel& channel, int index) {
  switch (index) {
    case kSlideVolume: return channel.volume;
    case kSlidePan: return channel.pan;
    default: return channel.rate_attribute;
  }
}

}  // namespace

bool start_slide(Channel& channel, uint32_t id, float target, uint32_t milliseconds) {
  const uint32_t attribute = id & ~TONIX_SLIDE_LOG;
  int index;
  float start;
  switch (attribute) {
    case TONIX_ATTRIB_FREQ: {
      index = kSlideRate;
      float rate = channel.rate_attribute.load();
      // A rate attribute that is not positive is not used as the start; the channel's own rate is
      // taken instead.
      start = rate > 0.0f ? rate : static_cast<float>(channel.rate);
      break;
    }
    case TONIX_ATTRIB_VOL:
      index = kSlideVolume;
      start = channel.volume.load();
      if (target < 0.0f) {  // slide to silence, then stop
        channel.stored_attributes[0].store(-1.0f);
        target = 0.0f;
      }
      break;
    case TONIX_ATTRIB_PAN:
      index = kSlidePan;
      start = channel.pan.load();
      break;
    default: return false;
  }
  Slide& slide = channel.slides[static_cast<size_t>(index)];
  // Cleared first so that a concurrent update_slides skips the half-written record; it is set
  // again once every field is stored.
  slide.active.store(false);
  slide.start.store(start);
  slide.target.store(target);
  slide.start_time.store(clock_seconds());
  slide.duration.store(milliseconds / 1000.0);
  slide.logarithmic.store((id & TONIX_SLIDE_LOG) != 0);
  slide.active.store(true);
  if (milliseconds == 0) update_slides(channel);
  return true;
}

bool update_slides(Channel& channel) {
  bool stopped = false;
  double now = -1.0;
  for (int index = 0; index < kSlideCount; ++index) {
    Slide& slide = channel.slides[static_cast<size_t>(index)];
    if (!slide.active.load()) continue;
    if (now < 0.0) now = clock_seconds();
    const float start = slide.start.load();
    const float target = slide.target.load();
    const double duration = slide.duration.load();
    // t is the fraction of the duration that has elapsed: 250 ms into a 1000 ms slide gives 0.25.
    double t = duration > 0.0 ? (now - slide.start_time.load()) / duration : 1.0;
    std::atomic<float>& value = slid_value(channel, index);
    if (duration <= 0.0 || t >= 1.0) {
      slide.active.store(false);
      value.store(target);
      if (index == kSlideVolume && target <= 0.0f && channel.stored_attributes[0].load() < 0.0f) {
        channel.volume.store(0.0f);
        channel.state.store(kStateStopped);
        channel.stored_attributes[0].store(0.0f);
        stopped = true;
      }
      continue;
    }
    t = std::max(t, 0.0);
    // Logarithmic only when both ends are positive. Example: from 0.1 to 1.0 at t=0.5 this gives
    // 0.1*10^0.5 ≈ 0.316, where the linear path would give 0.55.
    if (slide.logarithmic.load() && start > 0.0f && target > 0.0f) {
      value.store(static_cast<float>(start * std::pow(static_cast<double>(target) / start, t)));
    } else {
      value.store(static_cast<float>(start + (target - start) * t));
    }
  }
  return stopped;
}

}  // namespace qa
