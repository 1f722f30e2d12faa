// The engine thread's session and the player bound to it. Only the command in
// progress touches the slot (one at a time), so it has no lock.
#pragma once

#include <memory>

#include "engine/services.h"

namespace qs {

struct SessionSlot {
  std::shared_ptr<ServiceSession> session;
  std::unique_ptr<PlayerHandle> player;
};

}  // namespace qs
