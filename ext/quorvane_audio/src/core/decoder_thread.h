// The thread that keeps a stream, mixer or tempo channel's ring buffer filled
// from its source while the channel plays on a device.
#pragma once

namespace qa {

class Channel;

// Starts the thread unless it runs (creating the ring buffer first).
bool start_decoder_thread(Channel& channel);
// Stops and joins it (channel destruction only).
void stop_decoder_thread(Channel& channel);

}  // namespace qa
