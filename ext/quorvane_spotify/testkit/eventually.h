// Waiting for what another thread does, bounded in time.
#pragma once

#include <chrono>
#include <functional>

namespace qs::testkit {

// Polls `done` every few milliseconds; false when `limit` passed first.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace qs::testkit
