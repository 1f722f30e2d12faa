/*
 * Turns FFmpeg's own logging off once per process, however many callers ask.
 */
#include "playback/ffmpeg_log.h"

#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace qs {

void quiet_ffmpeg_once() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace qs
