#include "session/core/channel_manager.h"

#include "session/core/component_log.h"

namespace qs {

ChannelManager::ChannelManager(SessionWeak session) : session_(std::move(session)) {
  log_component_new("ChannelManager");
}

ChannelManager::~ChannelManager() { log_component_drop("ChannelManager"); }

Result<void> ChannelManager::dispatch(std::uint8_t, std::span<const std::uint8_t> payload) {
  if (payload.size() < 2) return fail(Error(ErrorKind::kFailedPrecondition, "channel packet too short"));
  // This system opens no channel, so no id finds one: the packet is dropped.
  return {};
}

void ChannelManager::shutdown() {
  std::unordered_map<std::uint16_t, UnboundedChannel<ChannelPacket>::Sender> dropped;
  {
    quorvane::MutexLock lock(mutex_);
    dropped.swap(channels_);
  }
}

}  // namespace qs
