/*
 * Keeps the last error code separately for each thread.
 */
#include "src/core/errors.h"

namespace qa {
namespace {
thread_local int t_error = 0;
}  // namespace

void set_error(int code) noexcept { t_error = code; }
int error() noexcept { return t_error; }

}  // namespace qa
