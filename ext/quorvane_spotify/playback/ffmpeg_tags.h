// The newest tag revision FFmpeg read from a stream: an Ogg stream's comments,
// else the container's tags (ID3v2, FLAC's comments); nothing when empty.
#pragma once

#include <optional>

#include "playback/tag_revision.h"

struct AVFormatContext;

namespace qs {

std::optional<TagRevision> newest_tag_revision(const AVFormatContext& format, int stream_index);

}  // namespace qs
