// What the host receives through a feed: its reads, made as the host makes
// them, and the fake player's ramp as the feed holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/base/pcm_feed.h"

namespace qs::testkit {

// Reads `samples` samples (or up to the end of the stream) as the host does,
// bounded in time.
std::vector<float> read_samples(PcmFeed& feed, std::size_t samples);

// `count` samples of the fake player's ramp from sample `first`, narrowed to
// float as the feed holds them.
std::vector<float> narrowed_ramp(std::uint64_t first, std::uint64_t count);

}  // namespace qs::testkit
