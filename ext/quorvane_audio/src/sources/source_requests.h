// What the stream and sample exports ask FFmpeg to open: built from the
// caller's arguments and the option tables.
#pragma once

#include <cstdint>

#include "src/core/errors.h"
#include "src/sources/ffmpeg_source.h"

namespace qa {

// The network settings of the option tables (options 11, 16, 17 and 50).
NetworkSettings network_settings_from_options();

// What to open for a file name (UTF-8, or UTF-16 with the unicode flag) or, with
// `memory`, for `length` bytes at `file` + `offset`, copied: the caller's memory
// is not used after the call.
Result<SourceRequest> file_source_request(bool memory, const void* file, uint64_t offset, uint64_t length,
                                          uint32_t flags);

}  // namespace qa
