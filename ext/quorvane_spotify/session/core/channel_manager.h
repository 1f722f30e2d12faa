// ChannelManager: the receiving side of the access point's channel packets
// (0x09 StreamChunkRes, 0x0a ChannelError). Their payload starts with the
// channel id (u16, big-endian); this system opens no channel, so every such
// packet is read as far as its id and then dropped.
//
// Threading: the channel map is under the component mutex.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "common/mutex.h"
#include "base/unbounded_channel.h"
#include "session/core/session.h"

namespace qs {

struct ChannelPacket {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> data;
};

class ChannelManager {
 public:
  explicit ChannelManager(SessionWeak session);  // "new ChannelManager"
  ~ChannelManager();                             // "drop ChannelManager"
  ChannelManager(const ChannelManager&) = delete;
  ChannelManager& operator=(const ChannelManager&) = delete;

  // Drops the packet, as no channel is ever open; FailedPrecondition
  // "channel packet too short" for a payload without a whole channel id.
  Result<void> dispatch(std::uint8_t packet_type, std::span<const std::uint8_t> payload);

  // Drops every open channel.
  void shutdown();

 private:
  SessionWeak session_;
  quorvane::Mutex mutex_;
  std::unordered_map<std::uint16_t, UnboundedChannel<ChannelPacket>::Sender> channels_ QUORVANE_GUARDED_BY(mutex_);
};

}  // namespace qs
