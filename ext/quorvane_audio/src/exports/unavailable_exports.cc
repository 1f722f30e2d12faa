// Exports whose features the engine does not offer yet: each answers its
// failure value with TONIX_ERROR_NOTAVAIL.
#include "src/core/errors.h"

using namespace qa;

namespace {

template <class T>
T not_available(T failure) noexcept {
  set_error(TONIX_ERROR_NOTAVAIL);
  return failure;
}

}  // namespace

extern "C" {

// Mixer stream.
QA_API int QA_Mixer_ChannelGetData(void) noexcept { return not_available(-1); }
QA_API uint32_t QA_Split_StreamCreate(void) noexcept { return not_available(0u); }

}  // extern "C"
