// The product's payload, as linked into quorvane-x64.
#include <gtest/gtest.h>

#include "payload/embedded_payload.h"
#include "payload/tests/linked_payload_check.h"

namespace quorvane::launcher::testing {
namespace {

TEST(ProductPayload, EveryFrameDecodesToItsRecordedSize) { CheckLinkedPayload(kEmbeddedPayload); }

}  // namespace
}  // namespace quorvane::launcher::testing
