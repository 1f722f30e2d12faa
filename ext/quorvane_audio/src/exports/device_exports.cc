// The output device exports.
#include "src/devices/devices.h"
#include "src/exports/export_guard.h"

using namespace qa;

extern "C" {

// Only device and rate are passed on; flags, window and reserved are not used.
QA_API QA_BOOL QA_Init(int device, uint32_t rate, uint32_t flags, void* window, void* reserved) noexcept {
  return run_export<QA_BOOL>(0, [&] { return Devices::instance().init(device, rate); });
}

QA_API QA_BOOL QA_Free(void) noexcept {
  return run_export<QA_BOOL>(0, [&] { return Devices::instance().free_current(); });
}

// Returns -1 when there is no current device to report.
QA_API int QA_GetDevice(void) noexcept {
  return run_export<int>(-1, [&] { return Devices::instance().current_device(); });
}

QA_API QA_BOOL QA_SetDevice(uint32_t device) noexcept {
  return run_export<QA_BOOL>(0, [&] { return Devices::instance().set_current(device); });
}

QA_API QA_BOOL QA_GetDeviceInfo(uint32_t device, QA_DeviceInfo* info) noexcept {
  return run_export<QA_BOOL>(0, [&] { return Devices::instance().describe(device, info); });
}

QA_API QA_BOOL QA_GetInfo(QA_Info* info) noexcept {
  return run_export<QA_BOOL>(0, [&] { return Devices::instance().describe_current(info); });
}

QA_API QA_BOOL QA_SetVolume(float volume) noexcept {
  return run_export<QA_BOOL>(0, [&] { return Devices::instance().set_master_volume(volume); });
}

// Not wrapped in run_export: the error is cleared and the volume returned directly.
QA_API float QA_GetVolume(void) noexcept {
  set_error(TONIX_OK);
  return Devices::instance().master_volume();
}

QA_API QA_BOOL QA_Start(void) noexcept {
  return run_export<QA_BOOL>(0, [&] { return Devices::instance().start_current(); });
}

QA_API QA_BOOL QA_Stop(void) noexcept {
  return run_export<QA_BOOL>(0, [&] { return Devices::instance().stop_current(); });
}

// Pause makes the same stop_current call as QA_Stop.
QA_API QA_BOOL QA_Pause(void) noexcept {
  return run_export<QA_BOOL>(0, [&] { return Devices::instance().stop_current(); });
}

}  // extern "C"
