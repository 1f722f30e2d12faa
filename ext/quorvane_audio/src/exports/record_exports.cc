// The recording exports.
#include "src/devices/recorder.h"
#include "src/exports/export_guard.h"

using namespace qa;

extern "C" {

QA_API QA_BOOL QA_RecordInit(int device) noexcept {
  return run_export<QA_BOOL>(0, [&] { return Recorder::instance().init(device); });
}

QA_API QA_BOOL QA_RecordFree(void) noexcept {
  return run_export<QA_BOOL>(0, [&] { return Recorder::instance().free(); });
}

QA_API int QA_RecordGetDevice(void) noexcept {
  return run_export<int>(-1, [&] { return Recorder::instance().chosen_device(); });
}

QA_API QA_BOOL QA_RecordSetDevice(int device) noexcept {
  return run_export<QA_BOOL>(0, [&] { return Recorder::instance().set_device(device); });
}

QA_API QA_BOOL QA_RecordGetDeviceInfo(uint32_t device, QA_DeviceInfo* info) noexcept {
  return run_export<QA_BOOL>(0, [&] { return Recorder::instance().describe(device, info); });
}

// One input with a fixed level: nothing to choose or change.
QA_API uint32_t QA_RecordGetInput(int input, float* volume) noexcept {
  if (volume != nullptr) *volume = 1.0f;
  set_error(TONIX_OK);
  return 0;
}

QA_API QA_BOOL QA_RecordSetInput(int input, uint32_t flags, float volume) noexcept {
  set_error(TONIX_OK);
  return 1;
}

// There is no callback: `procedure` and `user_data` are ignored and the
// caller reads the record channel with QA_ChannelGetData.
QA_API uint32_t QA_RecordStart(uint32_t rate, uint32_t channels, uint32_t flags, void* procedure,
                               void* user_data) noexcept {
  return run_export<uint32_t>(0, [&] { return Recorder::instance().start(rate, channels, flags); });
}

}  // extern "C"
