// Exports whose features the engine does not offer yet: each answers its
// failure value with TONIX_ERROR_NOTAVAIL.
#include "errors.h"

using namespace qa;

namespace {

template <class T>
T not_available(T failure) noexcept {
  set_error(TONIX_ERROR_NOTAVAIL);
  return failure;
}

}  // namespace

extern "C" {

// Effects.
QA_API uint32_t QA_ChannelSetFX(uint32_t, uint32_t, int) noexcept { return not_available(0u); }
QA_API QA_BOOL QA_ChannelRemoveFX(uint32_t, uint32_t) noexcept { return not_available(0); }
QA_API QA_BOOL QA_FXFree(uint32_t) noexcept { return not_available(0); }
QA_API QA_BOOL QA_FXSetParameters(uint32_t, const void*) noexcept { return not_available(0); }
QA_API QA_BOOL QA_FXGetParameters(uint32_t, void*) noexcept { return not_available(0); }
QA_API QA_BOOL QA_FXReset(uint32_t) noexcept { return not_available(0); }
QA_API QA_BOOL QA_FXSetBypass(uint32_t, QA_BOOL) noexcept { return not_available(0); }
QA_API QA_BOOL QA_FXSetPriority(uint32_t, int) noexcept { return not_available(0); }

// Mixer stream.
QA_API uint32_t QA_Mixer_StreamCreate(uint32_t, uint32_t, uint32_t) noexcept { return not_available(0u); }
QA_API QA_BOOL QA_Mixer_StreamAddChannel(uint32_t, uint32_t, uint32_t) noexcept { return not_available(0); }
QA_API QA_BOOL QA_Mixer_ChannelRemove(uint32_t) noexcept { return not_available(0); }
QA_API uint32_t QA_Mixer_ChannelFlags(uint32_t, uint32_t, uint32_t) noexcept {
  return not_available(0xFFFFFFFFu);
}
QA_API int QA_Mixer_ChannelGetData(void) noexcept { return not_available(-1); }
QA_API uint32_t QA_Split_StreamCreate(void) noexcept { return not_available(0u); }

// Tempo channel.
QA_API uint32_t QA_FX_TempoCreate(uint32_t, uint32_t) noexcept { return not_available(0u); }

}  // extern "C"
