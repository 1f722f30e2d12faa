// QuorvaneSapiBridge64 on Windows: the machine's SAPI 5 voices over the bridge protocol.
#include <windows.h>

#include "core/bridge_main.h"
#include "platform/windows/console_byte_channel_windows.h"
#include "platform/windows/sapi_voice_layer_windows.h"

int main() {
  using namespace quorvane::bridge;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  // Stops before any COM or channel setup when a standard handle cannot be obtained.
  if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE) {
    return kExitStreamsUnavailable;
  }
  // The clock is declared first so it outlives the channel, which keeps a reference for read
  // deadlines. BridgeMain gets the same clock.
  TickClock clock;
  ConsoleByteChannel channel(input, output, clock);
  SapiSpeechEngine engine;
  return BridgeMain(channel, clock, engine);
}
