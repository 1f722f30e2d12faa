/*
 * Logs the line that guarded and guarded_void write for a caught throw.
 */
#include "engine/base/fault_guard.h"

#include "engine/base/log.h"

namespace qs {

void log_caught_fault() noexcept { log_line("[spotify] panic caught at the C boundary"); }

}  // namespace qs
