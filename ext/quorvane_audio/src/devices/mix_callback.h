// The mix callback: one period of output for one device, pulled from every
// playing channel of its list. Runs on the device's thread; never waits for
// a lock and never allocates once each channel's buffers have grown to the
// period's size.
#pragma once

namespace qa {

// The mix callback of one open device (user data: its DeviceSlot).
void mix_period(void* slot, float* samples, int frames);

}  // namespace qa
