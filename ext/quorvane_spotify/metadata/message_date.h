// The service's date message as a checked Date.
#pragma once

#include "base/error.h"
#include "metadata.pb.h"
#include "session/ids/date.h"

namespace qs {

// Absent parts are year 0, month 1, day 1, hour 0, minute 0, so an absent
// message is 0000-01-01 00:00 UTC. A part out of range fails with OutOfRange
// "<part> was not in range".
Result<Date> date_from_message(const meta::Date& message);

}  // namespace qs
