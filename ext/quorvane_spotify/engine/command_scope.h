// What one command's work shares: the command's network-problem latch, handed
// on to the tasks it starts, and whether its export has stopped waiting.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "engine/network_latch.h"

namespace qs {

class CommandScope {
 public:
  explicit CommandScope(std::function<bool()> abandoned = [] { return false; })
      : latch_(std::make_shared<NetworkLatch>()), abandoned_(std::move(abandoned)) {}

  NetworkLatch& latch() const { return *latch_; }
  // True once the export that waits for this command's reply has given up.
  bool abandoned() const { return abandoned_(); }

 private:
  std::shared_ptr<NetworkLatch> latch_;
  std::function<bool()> abandoned_;
};

}  // namespace qs
