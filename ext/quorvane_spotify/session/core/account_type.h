// The account-type check and its process-wide flag: an account whose "type"
// is anything but "premium" is not supported, and the engine reads the flag
// to tell the user.
//
// Threading: the flag is a relaxed atomic; nothing else is published through it.
#pragma once

#include "base/user_data.h"

namespace qs {

// With a "type" other than exactly "premium": logs why and sets the flag.
// Attributes without "type" change nothing.
void check_account_type(const UserAttributes& attributes);

bool unsupported_account_flag();
// Reads and clears the flag in one exchange.
bool take_unsupported_account_flag();

}  // namespace qs
