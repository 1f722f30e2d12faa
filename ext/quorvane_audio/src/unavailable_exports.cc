// Exports whose features the engine does not offer yet: each answers its
// failure value with TONIX_ERROR_NOTAVAIL.
#include "errors.h"

using namespace qa;

namespace {

// Records TONIX_ERROR_NOTAVAIL through set_error, then hands back whatever failure value the
// export passes in. It is templated on that value's type so each export keeps its own return type:
// 0 for the QA_BOOL exports and most uint32_t ones, and -1 for the int ones.
template <class T>
T not_available(T failure) noexcept {
  set_error(TONIX_ERROR_NOTAVAIL);
  return failure;
}


}  // namespace

extern "C" {


// Recording.
QA_API QA_BOOL QA_RecordInit(int) noexcept { return not_available(0); }
QA_API QA_BOOL QA_RecordFree(void) noexcept { return not_available(0); }
QA_API int QA_RecordGetDevice(void) noexcept { return not_available(-1); }
QA_API QA_BOOL QA_RecordSetDevice(int) noexcept { return not_available(0); }
QA_API QA_BOOL QA_RecordGetDeviceInfo(uint32_t, QA_DeviceInfo*) noexcept { return not_available(0); }
// Unlike the other uint32_t exports, this one fails with 0xFFFFFFFFu rather than 0.
QA_API uint32_t QA_RecordGetInput(int, float*) noexcept { return not_available(0xFFFFFFFFu); }
QA_API QA_BOOL QA_RecordSetInput(int, uint32_t, float) noexcept { return not_available(0); }
QA_API uint32_t QA_RecordStart(uint32_t, uint32_t, uint32_t, void*, void*) noexcept { return not_available(0u); }

// Mixer stream.
QA_API int QA_Mixer_ChannelGetData(void) noexcept { return not_available(-1); }
QA_API uint32_t QA_Split_StreamCreate(void) noexcept { return not_available(0u); }

// MP3 encoder.
QA_API uint32_t QA_Encode_MP3_StartFile(uint32_t, const void*, uint32_t, const void*) noexcept {
  return not_available(0u);
}
// The encoder exports fail without looking at their arguments, so any handle passed in is ignored.
QA_API QA_BOOL QA_Encode_Write(uint32_t, const void*, uint32_t) noexcept { return not_available(0); }
QA_API QA_BOOL QA_Encode_Stop(uint32_t) noexcept { return not_available(0); }
QA_API uint32_t QA_Encode_Start(void) noexcept { return not_available(0u); }
QA_API uint32_t QA_Encode_CastInit(void) noexcept { return not_available(0u); }

}  // extern "C"
