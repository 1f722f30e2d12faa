// The exports that read, set and slide a channel's attributes, and the 3D
// stubs.
#include <cmath>

#include "src/core/channel.h"
#include "src/core/slide.h"
#include "src/exports/export_guard.h"

using namespace qa;

namespace {

// Maps attribute ids onto a channel's fields. Volume, pan, rate and tempo have their own fields;
// any other id up to 30 goes to stored_attributes. Reads bring slides up to date first, and a
// direct set of volume, pan or rate cancels that attribute's slide. Each export looks up the
// channel, validates its input and runs its body inside run_export. The 3D entries only record
// TONIX_ERROR_NOTAVAIL.
constexpr uint32_t kLastStoredAttribute = 30;
constexpr float kMaxRate = 384000.0f;

Result<float> get_attribute(Channel& c, uint32_t id) {
  update_slides(c);
  switch (id) {
    case TONIX_ATTRIB_FREQ: {
      // A stored rate of 0 means the channel's own rate is reported instead.
      float rate = c.rate_attribute.load();
      return rate > 0.0f ? rate : static_cast<float>(c.rate);
    }
    case TONIX_ATTRIB_VOL: return c.volume.load();
    case TONIX_ATTRIB_PAN: return c.pan.load();
    case TONIX_ATTRIB_CPU: return 0.0f;
    case TONIX_ATTRIB_TEMPO: return c.tempo.load();
    case TONIX_ATTRIB_TEMPO_PITCH: return c.pitch.load();
    case TONIX_ATTRIB_TEMPO_FREQ: {
      float rate = c.tempo_rate.load();
      return rate > 0.0f ? rate : static_cast<float>(c.rate);
    }
    default:
      if (id > kLastStoredAttribute) return fail(TONIX_ERROR_ILLTYPE);
      return c.stored_attributes[id].load();
  }
}

Status set_attribute(Channel& c, uint32_t id, float value) {
  // Tempo ids are handled before the switch, so on a non-tempo channel they fail with
  // TONIX_ERROR_ILLTYPE instead of falling into stored_attributes.
  const bool tempo_id = id == TONIX_ATTRIB_TEMPO || id == TONIX_ATTRIB_TEMPO_PITCH || id == TONIX_ATTRIB_TEMPO_FREQ;
  if (tempo_id) {
    if (c.kind != ChannelKind::kTempo) return fail(TONIX_ERROR_ILLTYPE);
    // Comparisons with NaN are false, so NaN is out of every range.
    if (id == TONIX_ATTRIB_TEMPO) {
      // The bounds are −95 exclusive and 5000 inclusive: −95 itself fails, while −94.9 and 5000
      // pass.
      if (!(value > -95.0f && value <= 5000.0f)) return fail(TONIX_ERROR_ILLPARAM);
      c.tempo.store(value);
    } else if (id == TONIX_ATTRIB_TEMPO_PITCH) {
      if (!(value >= -60.0f && value <= 60.0f)) return fail(TONIX_ERROR_ILLPARAM);
      c.pitch.store(value);
    } else {
      // Bounded like the rate attribute.
      if (!(value >= 0.0f && value <= kMaxRate)) return fail(TONIX_ERROR_ILLPARAM);
      c.tempo_rate.store(value);
    }
    return {};
  }
  switch (id) {
    case TONIX_ATTRIB_FREQ:
      // Accepts exactly 0, which restores the channel's own rate in get_attribute, or 100 to
      // 384000 Hz. Values such as 50 or NaN fail.
      if (std::isnan(value) || (value != 0.0f && !(value >= 100.0f && value <= kMaxRate))) {
        return fail(TONIX_ERROR_ILLPARAM);
      }
      // A direct set cancels any running slide of the same attribute before the new value is
      // stored.
      c.slides[kSlideRate].active.store(false);
      c.rate_attribute.store(value);
      return {};
    case TONIX_ATTRIB_VOL:
      // Volume has no upper bound; negative values and NaN fail.
      if (!(value >= 0.0f)) return fail(TONIX_ERROR_ILLPARAM);
      c.slides[kSlideVolume].active.store(false);
      c.volume.store(value);
      return {};
    case TONIX_ATTRIB_PAN:
      // Accepts −1 to 1; NaN fails because the comparison is false.
      if (!(std::fabs(value) <= 1.0f)) return fail(TONIX_ERROR_ILLPARAM);
      c.slides[kSlidePan].active.store(false);
      c.pan.store(value);
      return {};
    default:
      // Other ids up to 30 are stored without any range check.
      if (id > kLastStoredAttribute) return fail(TONIX_ERROR_ILLTYPE);
      c.stored_attributes[id].store(value);
      return {};
  }
}

}  // namespace

extern "C" {

// The handle is looked up first, so a bad handle reports the lookup's error even when value is
// null.
QA_API QA_BOOL QA_ChannelGetAttribute(uint32_t handle, uint32_t id, float* value) noexcept {
  return run_export<QA_BOOL>(0, [&]() -> Status {
    auto channel = lookup_channel(handle);
    if (!channel) return fail(channel.error());
    if (value == nullptr) return fail(TONIX_ERROR_ILLPARAM);
    auto result = get_attribute(**channel, id);
    if (!result) return fail(result.error());
    *value = *result;
    return {};
  });
}

QA_API QA_BOOL QA_ChannelSetAttribute(uint32_t handle, uint32_t id, float value) noexcept {
  return run_export<QA_BOOL>(0, [&]() -> Status {
    auto channel = lookup_channel(handle);
    if (!channel) return fail(channel.error());
    return set_attribute(**channel, id, value);
  });
}

QA_API QA_BOOL QA_ChannelSlideAttribute(uint32_t handle, uint32_t id, float target,
                                        uint32_t milliseconds) noexcept {
  return run_export<QA_BOOL>(0, [&]() -> Status {
    auto channel = lookup_channel(handle);
    if (!channel) return fail(channel.error());
    // Anything start_slide rejects is reported as TONIX_ERROR_ILLTYPE.
    if (!start_slide(**channel, id, target, milliseconds)) return fail(TONIX_ERROR_ILLTYPE);
    return {};
  });
}

QA_API QA_BOOL QA_ChannelIsSliding(uint32_t handle, uint32_t id) noexcept {
  return run_export<QA_BOOL>(0, [&]() -> Result<QA_BOOL> {
    auto channel = lookup_channel(handle);
    if (!channel) return fail(channel.error());
    Channel& c = **channel;
    // Slides are brought up to date before their active flags are read, as in get_attribute.
    update_slides(c);
    switch (id) {
      // Id 0 asks whether any slide is active. Ids without a slide, such as the tempo ids, report
      // 0.
      case 0:
        for (const Slide& slide : c.slides) {
          if (slide.active.load()) return 1;
        }
        return 0;
      case TONIX_ATTRIB_VOL: return c.slides[kSlideVolume].active.load() ? 1 : 0;
      case TONIX_ATTRIB_PAN: return c.slides[kSlidePan].active.load() ? 1 : 0;
      case TONIX_ATTRIB_FREQ: return c.slides[kSlideRate].active.load() ? 1 : 0;
      default: return 0;
    }
  });
}

// Always fails with TONIX_ERROR_NOTAVAIL and ignores its arguments.
QA_API QA_BOOL QA_ChannelSet3DPosition(uint32_t, void*, void*, void*) noexcept {
  set_error(TONIX_ERROR_NOTAVAIL);
  return 0;
}

QA_API QA_BOOL QA_Apply3D(void) noexcept {
  set_error(TONIX_ERROR_NOTAVAIL);
  return 0;
}

}  // extern "C"
