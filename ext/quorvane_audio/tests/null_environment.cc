// The engine tests run on the null backend: this machine has no sound card.
// CTest passes QUORVANE_AUDIO_NULL=1; this keeps a direct run of a test
// binary (or a runner that drops the variable) on the null backend too.
#include <cstdlib>

namespace qa::testing {
namespace {
const bool kNullBackend = setenv("QUORVANE_AUDIO_NULL", "1", 0) == 0;
}  // namespace
}  // namespace qa::testing
