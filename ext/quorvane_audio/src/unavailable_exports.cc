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

constexpr uint64_t kNoBytes = ~uint64_t{0};

}  // namespace

extern "C" {

// Channel data, positions, tags and attributes.
QA_API int QA_ChannelGetData(uint32_t, void*, uint32_t) noexcept { return not_available(-1); }
QA_API uint64_t QA_ChannelGetLength(uint32_t, uint32_t) noexcept { return not_available(kNoBytes); }
QA_API uint64_t QA_ChannelGetPosition(uint32_t, uint32_t) noexcept { return not_available(kNoBytes); }
QA_API QA_BOOL QA_ChannelSetPosition(uint32_t, uint64_t, uint32_t) noexcept { return not_available(0); }
QA_API double QA_ChannelBytes2Seconds(uint32_t, uint64_t) noexcept { return not_available(-1.0); }
QA_API uint64_t QA_ChannelSeconds2Bytes(uint32_t, double) noexcept { return not_available(kNoBytes); }
QA_API const char* QA_ChannelGetTags(uint32_t, uint32_t) noexcept {
  return not_available<const char*>(nullptr);
}
QA_API uint64_t QA_StreamGetFilePosition(uint32_t, uint32_t) noexcept { return not_available(kNoBytes); }
QA_API QA_BOOL QA_ChannelGetAttribute(uint32_t, uint32_t, float*) noexcept { return not_available(0); }
QA_API QA_BOOL QA_ChannelSetAttribute(uint32_t, uint32_t, float) noexcept { return not_available(0); }
QA_API QA_BOOL QA_ChannelSlideAttribute(uint32_t, uint32_t, float, uint32_t) noexcept {
  return not_available(0);
}
QA_API QA_BOOL QA_ChannelIsSliding(uint32_t, uint32_t) noexcept { return not_available(0); }
QA_API QA_BOOL QA_ChannelSet3DPosition(uint32_t, void*, void*, void*) noexcept { return not_available(0); }
QA_API QA_BOOL QA_Apply3D(void) noexcept { return not_available(0); }

// File, memory and network streams.
QA_API uint32_t QA_StreamCreateFile(QA_BOOL, const void*, uint64_t, uint64_t, uint32_t) noexcept {
  return not_available(0u);
}
QA_API uint32_t QA_StreamCreateURL(const void*, uint32_t, uint32_t, void*, void*) noexcept {
  return not_available(0u);
}

// Samples.
QA_API uint32_t QA_SampleLoad(QA_BOOL, const void*, uint64_t, uint32_t, uint32_t, uint32_t) noexcept {
  return not_available(0u);
}
QA_API uint32_t QA_SampleCreate(void) noexcept { return not_available(0u); }
QA_API QA_BOOL QA_SampleFree(uint32_t) noexcept { return not_available(0); }
QA_API uint32_t QA_SampleGetChannel(uint32_t, uint32_t) noexcept { return not_available(0u); }
QA_API QA_BOOL QA_SampleStop(uint32_t) noexcept { return not_available(0); }

// Recording.
QA_API QA_BOOL QA_RecordInit(int) noexcept { return not_available(0); }
QA_API QA_BOOL QA_RecordFree(void) noexcept { return not_available(0); }
QA_API int QA_RecordGetDevice(void) noexcept { return not_available(-1); }
QA_API QA_BOOL QA_RecordSetDevice(int) noexcept { return not_available(0); }
QA_API QA_BOOL QA_RecordGetDeviceInfo(uint32_t, QA_DeviceInfo*) noexcept { return not_available(0); }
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
QA_API QA_BOOL QA_Encode_Write(uint32_t, const void*, uint32_t) noexcept { return not_available(0); }
QA_API QA_BOOL QA_Encode_Stop(uint32_t) noexcept { return not_available(0); }
QA_API uint32_t QA_Encode_Start(void) noexcept { return not_available(0u); }
QA_API uint32_t QA_Encode_CastInit(void) noexcept { return not_available(0u); }

}  // extern "C"
