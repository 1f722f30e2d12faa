// A channel's life across the engine: created on the device current at that
// moment, destroyed off its device's list of playing channels.
#pragma once

#include <cstdint>
#include <memory>

#include "src/core/channel.h"
#include "src/core/errors.h"

namespace qa {

// Creates a channel and lists its handle (TONIX_ERROR_FORMAT, TONIX_ERROR_MEM).
// A channel that is not decoding belongs to the device current at this moment.
Result<std::shared_ptr<Channel>> create_channel(ChannelKind kind, int64_t rate, int64_t channel_count,
                                                uint32_t flags, std::unique_ptr<ChannelSource> source);

// Marks the channel destroyed, takes it out of its device's list, stops its
// decoder thread, finishes its encoder and unlists its handle and effects.
// The source and buffers go with the last reference.
void destroy_channel(const std::shared_ptr<Channel>& channel);

// Destroys every auto-free channel that has played and stopped.
void run_auto_free_sweep();

}  // namespace qa
