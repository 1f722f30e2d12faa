// Process start of a bridge on Linux: checks the standard streams, ignores SIGPIPE
// (a closed output must end the loop, not kill the process) and runs BridgeMain.
#pragma once

#include "core/voice_layer.h"

namespace quorvane::bridge {

int RunBridgeOnStandardStreams(SpeechEngine& engine);

}  // namespace quorvane::bridge
