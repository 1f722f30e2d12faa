// FFmpeg writes its own messages to stderr unless told not to; the player's
// failures reach the log through their errors instead.
#pragma once

namespace qs {

void quiet_ffmpeg_once();

}  // namespace qs
