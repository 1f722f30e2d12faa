#include "base/fatal.h"

#include <cstdlib>
#include <string>

#include "base/platform/platform.h"

namespace qs {

void fatal(std::string_view what) noexcept {
  // Built without allocating: memory may be what ran out.
  platform::write_to_stderr("[spotify] fatal: ");
  platform::write_to_stderr(what);
  platform::write_to_stderr("\n");
  std::abort();
}

}  // namespace qs
