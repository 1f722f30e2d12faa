/*
 * Feeds one capture at a time from the chosen capture device into a record channel's ring buffer,
 * from which RecordSource::read hands frames to the reader. start creates the channel and its
 * ring, opens the device with capture_period as its callback and a CaptureSession as its user
 * data, then starts it; device and session stay in the recorder under recorder_lock. A seek to -1
 * or the channel's abort closes the device through stop_capture_of. init must come before start,
 * and free closes any capture still running.
 */
#include "src/devices/recorder.h"

#include <algorithm>
#include <cstring>

#include "platform/null_backend.h"
#include "src/devices/channel_lifecycle.h"
#include "src/devices/devices.h"
#include "src/dsp/one_sided_stereo.h"

namespace qa {

// What the capture callback works with; owned by the recorder while the
// capture runs. The detection state belongs to the callback alone.
struct CaptureSession {
  std::shared_ptr<Channel> channel;
  StereoSides detection = StereoSides::kUndecided;
  float block[2 * kStereoRepairBlockFrames];
};

namespace {

// On the capture device's thread: never locks, never allocates.
void capture_period(void* user_data, float* samples, int frames) {
  auto& session = *static_cast<CaptureSession*>(user_data);
  Channel& channel = *session.channel;
  // Frames that arrive while the channel is paused, or in an empty period, are discarded rather
  // than queued.
  if (channel.state.load() != kStatePlaying || samples == nullptr || frames <= 0) return;
  FloatRing* ring = channel.ring_buffer();
  // Only stereo goes through the one-sided repair; every other channel count is written to the
  // ring unchanged.
  if (channel.channel_count != 2) {
    ring->write(samples, frames);  // what does not fit is dropped
    return;
  }
  // Stereo is handled in blocks of at most kStereoRepairBlockFrames, so that session.block, sized
  // for one block, is enough; a period one and a half blocks long becomes one full block and then
  // a half block.
  for (int done = 0; done < frames;) {
    int count = std::min(frames - done, kStereoRepairBlockFrames);
    // The detection result carries over between blocks and periods, so a decision made on earlier
    // audio governs the later blocks.
    session.detection = repair_one_sided_block(session.detection, samples + 2 * done, session.block, count);
    ring->write(session.block, count);
    done += count;
  }
}

}  // namespace

Recorder& Recorder::instance() {
  // The pointer is never deleted, so calls made late at exit, such as a channel's abort, still
  // find the recorder.
  static Recorder* recorder = new Recorder();
  return *recorder;
}

Status Recorder::init(int device) {
  // -1 picks device 1, the default entry; describe lists 0 as the no-sound device.
  if (device == -1) device = 1;
  Devices::instance().capture_devices();  // context setup and enumeration
  quorvane::MutexLock guard(recorder_lock);
  // Choosing the same number again fails; a different number replaces the chosen one and leaves
  // any running capture open.
  if (chosen_ == device) return fail(TONIX_ERROR_ALREADY);
  chosen_ = device;
  return {};
}

std::unique_ptr<CaptureSession> Recorder::take_session_locked() {
  // The device is reset before the session is handed over, so the callback can no longer be
  // reading the session when the caller frees it.
  device_.reset();  // closes the device: no callback runs after this
  return std::move(session_);
}

Status Recorder::free() {
  // The session is declared outside the locked scope because destroying it may destroy the
  // channel, whose abort takes recorder_lock.
  std::unique_ptr<CaptureSession> session;
  {
    quorvane::MutexLock guard(recorder_lock);
    if (chosen_ == -1) return fail(TONIX_ERROR_INIT);
    session = take_session_locked();
    chosen_ = -1;
  }
  return {};  // the session (and perhaps the channel's last reference) goes outside the lock
}

Result<int> Recorder::chosen_device() {
  quorvane::MutexLock guard(recorder_lock);
  if (chosen_ == -1) return fail(TONIX_ERROR_INIT);
  return chosen_;
}

Status Recorder::set_device(int device) {
  quorvane::MutexLock guard(recorder_lock);
  // This only confirms the number already chosen; any other number, or no chosen device, fails.
  if (chosen_ == -1 || device != chosen_) return fail(TONIX_ERROR_INIT);
  return {};
}

Status Recorder::describe(uint32_t device, QA_DeviceInfo* info) {
  if (info == nullptr) return fail(TONIX_ERROR_ILLPARAM);
  auto list = Devices::instance().capture_devices();
  // Numbers above 63 fall outside the 64 name buffers. Numbers 0 and 1 are fixed entries, so
  // backend entries start at 2.
  if (device > 63) return fail(TONIX_ERROR_DEVICE);
  if (device == 0) {
    *info = {"No sound", "null", TONIX_DEVICE_ENABLED};
    return {};
  }
  if (device == 1) {
    *info = {"Default", "default", TONIX_DEVICE_ENABLED | TONIX_DEVICE_DEFAULT};
    return {};
  }
  // For example, device 5 reads list entry 3 and needs at least 4 enumerated devices.
  if (!list || device - 2 >= list->size()) return fail(TONIX_ERROR_DEVICE);
  const DeviceDescription& entry = (*list)[device - 2];
  quorvane::MutexLock guard(recorder_lock);
  auto& name = names_[device];
  // A name is cut to 255 characters and NUL-terminated in a buffer kept per device number, so the
  // pointer put into info stays valid until describe fills that number again.
  size_t length = std::min(entry.name.size(), name.size() - 1);
  std::memcpy(name.data(), entry.name.data(), length);
  name[length] = '\0';
  *info = {name.data(), name.data(), TONIX_DEVICE_ENABLED | (entry.is_default ? TONIX_DEVICE_DEFAULT : 0u)};
  return {};
}

Result<uint32_t> Recorder::start(uint32_t rate, uint32_t channels, uint32_t flags) {
  // A failure destroys the channel outside the lock (its destruction takes
  // it), after the abandoned session that holds a reference to it.
  std::shared_ptr<Channel> failed_channel;
  std::unique_ptr<CaptureSession> failed_session;
  Result<uint32_t> started{0};
  {
    quorvane::MutexLock guard(recorder_lock);
    started = start_locked(rate, channels, flags, failed_channel, failed_session);
  }
  failed_session.reset();
  if (failed_channel) destroy_channel(failed_channel);
  return started;
}

Result<uint32_t> Recorder::start_locked(uint32_t rate, uint32_t channels, uint32_t flags,
                                        std::shared_ptr<Channel>& failed_channel,
                                        std::unique_ptr<CaptureSession>& failed_session) {
  if (chosen_ == -1) return fail(TONIX_ERROR_INIT);
  // A second start fails while a capture is open; device_ is cleared only through
  // take_session_locked.
  if (device_) return fail(TONIX_ERROR_ALREADY);

  auto source = std::make_unique<RecordSource>();
  RecordSource* record_source = source.get();
  // Record channels always decode; of the caller's flags, only the float sample flag passes
  // through.
  const uint32_t channel_flags = TONIX_STREAM_DECODE | (flags & TONIX_SAMPLE_FLOAT);
  auto created = create_channel(ChannelKind::kRecord, rate == 0 ? 48000 : int64_t{rate},
                                channels == 0 ? 2 : int64_t{channels}, channel_flags, std::move(source));
  if (!created) return fail(created.error());
  std::shared_ptr<Channel> channel = std::move(*created);
  // The raw pointer is taken before the source is moved into the channel; this back-pointer lets
  // abort find the channel it feeds.
  record_source->channel_ = channel.get();

  if (!channel->ensure_ring(ring_frames_for(ChannelKind::kRecord, channel->rate))) {
    failed_channel = channel;
    return fail(TONIX_ERROR_MEM);
  }

  auto session = std::make_unique<CaptureSession>();
  session->channel = channel;
  DeviceRequest request;
  request.capture = true;
  request.channels = channel->channel_count;
  request.rate = channel->rate;
  // A period is a hundredth of a second and at least one frame: 480 frames at 48000 Hz.
  request.period_frames = std::max(1, channel->rate / 100);
  request.callback = &capture_period;
  request.user_data = session.get();
  std::unique_ptr<BackendDevice> device = Devices::instance().open_capture(chosen_, request);
  if (!device) {
    failed_channel = channel;
    return fail(TONIX_ERROR_DEVICE);
  }

  // The state is set before the device starts, so the first callback sees it; a paused start drops
  // frames until the state becomes playing.
  channel->state.store((flags & TONIX_RECORD_PAUSE) ? kStatePaused : kStatePlaying);
  // Device and session are stored before start() so that take_session_locked can close both if
  // starting fails.
  device_ = std::move(device);
  session_ = std::move(session);
  if (!device_->start()) {
    failed_session = take_session_locked();
    failed_channel = channel;
    return fail(TONIX_ERROR_START);
  }
  return channel->handle();
}

void Recorder::stop_capture_of(const Channel& channel) {
  // Declared before the guard, so the session (which may hold the channel's
  // last reference) is released after the lock.
  std::unique_ptr<CaptureSession> session;
  quorvane::MutexLock guard(recorder_lock);
  // Only the capture feeding this channel is stopped, so a stale channel cannot close a newer
  // capture.
  if (session_ && session_->channel.get() == &channel) session = take_session_locked();
}

bool Recorder::inject_for_testing(float* samples, int frames) {
  quorvane::MutexLock guard(recorder_lock);
  return device_ && NullBackend::render_manual(*device_, samples, frames);
}

int64_t RecordSource::read(Channel& channel, float* out, int64_t frames, bool* ended) {
  *ended = false;  // a record channel never ends
  FloatRing* ring = channel.ring_buffer();
  // This returns only what the ring holds, possibly fewer than frames, and 0 when the channel has
  // no ring.
  return ring == nullptr ? 0 : ring->read(out, frames);
}

bool RecordSource::seek(Channel& channel, int64_t frame) {
  // Frame -1 is the stop request; any real position fails, since a recording cannot seek.
  if (frame != -1) return false;
  Recorder::instance().stop_capture_of(channel);
  return true;
}

void RecordSource::abort() {
  if (channel_ != nullptr) Recorder::instance().stop_capture_of(*channel_);
}

}  // namespace qa
