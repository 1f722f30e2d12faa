// The product's payload, as linked into quorvane-x64.
#include <gtest/gtest.h>

#include "embedded_payload.h"
#include "linked_payload_check.h"

namespace quorvane::launcher::testing {
namespace {

TEST(ProductPayload, EveryFrameDecodesToItsRecordedSize) { CheckLinkedPayload(kEmbeddedPayload); }

}  // namespace
}  // namespace quorvane::launcher::testing
