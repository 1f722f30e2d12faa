// The errors of service API answers as Errors, all FailedPrecondition:
//   NoData         "expected data but received none"
//   ExpectedEntry  "expected an entry to exist in <name>"
#pragma once

#include <string>

#include "base/error.h"

namespace qs {

enum class SpClientError { kNoData, kExpectedEntry };

// `entry` names the missing entry of ExpectedEntry.
Error spclient_error(SpClientError error, std::string entry = {});

}  // namespace qs
