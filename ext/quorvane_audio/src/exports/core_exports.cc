// Version, options and the plug-in export.
#include "src/core/options.h"
#include "src/devices/devices.h"
#include "src/exports/export_guard.h"

using namespace qa;

extern "C" {

// Returns the error code left by the last export that set one.
QA_API int QA_ErrorGetCode(void) noexcept { return error(); }

QA_API uint32_t QA_GetVersion(void) noexcept { return QA_VERSION; }

// Unlike QA_GetVersion, this also clears the error code.
QA_API uint32_t QA_FX_GetVersion(void) noexcept {
  set_error(TONIX_OK);
  return QA_VERSION;
}

QA_API QA_BOOL QA_SetConfig(uint32_t option, uint32_t value) noexcept {
  return run_export<QA_BOOL>(0, [&]() -> Status {
    if (!set_integer_option(option, value)) return fail(TONIX_ERROR_ILLPARAM);
    return {};
  });
}

// An unknown option fails and returns all-ones.
QA_API uint32_t QA_GetConfig(uint32_t option) noexcept {
  return run_export<uint32_t>(0xFFFFFFFFu, [&]() -> Result<uint32_t> {
    auto value = integer_option(option);
    if (!value) return fail(TONIX_ERROR_ILLPARAM);
    return *value;
  });
}

QA_API QA_BOOL QA_SetConfigPtr(uint32_t option, const char* value) noexcept {
  return run_export<QA_BOOL>(0, [&]() -> Status {
    if (!set_text_option(option, value)) return fail(TONIX_ERROR_ILLPARAM);
    return {};
  });
}

// Nothing is loaded: the error is cleared and 1 returned for any arguments.
QA_API uint32_t QA_PluginLoad(const void* file, uint32_t flags) noexcept {
  set_error(TONIX_OK);
  return 1;
}

}  // extern "C"
