/*
 * Owns the single set of output devices: a null context that always exists, a real SDL context
 * tried unless null is forced, and 64 slots. In those slots, number 0 is the null device, 1 is the
 * system default, and 2 onward index the enumerated playback list. init opens a slot's backend
 * device with mix_period as its callback and the slot as user data, then makes it current;
 * free_current stops it, destroys its channels and closes it. Slot fields change under the devices
 * lock and then the mix lock, in that order; playing lists are touched under the mix lock only.
 */
#include "src/devices/devices.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/null_backend.h"
#include "platform/sdl_backend.h"
#include "src/core/channel.h"
#include "src/devices/channel_lifecycle.h"
#include "src/devices/mix_callback.h"

namespace qa {

Devices& Devices::instance() {
  // The object is allocated once and never deleted, so the slot addresses handed to backend
  // devices as user data stay valid while the process runs.
  static Devices* devices = new Devices();
  return *devices;
}

bool Devices::null_requested() {
  const char* value = std::getenv("QUORVANE_AUDIO_NULL");
  // Values such as "1" or "yes" turn it on; an unset variable, an empty one, or "0" and "00" leave
  // it off.
  return value != nullptr && value[0] != '\0' && value[0] != '0';
}

bool Devices::setup_contexts() {
  quorvane::MutexLock guard(devices_lock);
  return setup_contexts_locked();
}

bool Devices::setup_contexts_locked() {
  if (!null_context_) null_context_ = std::make_unique<NullBackend>();
  // The real context is tried only when null is not forced, and its absence is not a failure: the
  // result depends on the null context alone.
  if (!real_context_ && !null_requested()) real_context_ = SdlBackend::create();
  return null_context_ != nullptr;
}

void Devices::enumerate_locked() {
  // The lists are emptied first, so without a real context both stay empty and init accepts only 0
  // and 1 unless null is forced.
  playback_list_.clear();
  capture_list_.clear();
  if (!real_context_) return;
  playback_list_ = real_context_->playback_devices();
  capture_list_ = real_context_->capture_devices();
}

Status Devices::init(int device, uint32_t rate) {
  quorvane::MutexLock guard(devices_lock);
  if (!setup_contexts_locked()) return fail(TONIX_ERROR_DRIVER);
  enumerate_locked();
  // -1 asks for the default device, slot 1.
  if (device == -1) device = 1;
  // Negative numbers other than -1 would index outside the slots.
  bool listed = device >= 2 && static_cast<size_t>(device - 2) < playback_list_.size();
  bool null_everywhere = null_requested();
  // With three listed devices, 4 maps to list entry 2 and passes while 5 is rejected; when null is
  // forced, every slot from 0 to 63 passes and opens on the null backend.
  if (device < 0 || device >= kDeviceSlots || !(device < 2 || listed || null_everywhere)) {
    return fail(TONIX_ERROR_DEVICE);
  }
  DeviceSlot& slot = slots_[static_cast<size_t>(device)];
  // Asking for an open slot still makes it current, but reports TONIX_ERROR_ALREADY.
  if (slot.open) {
    current_.store(device);
    return fail(TONIX_ERROR_ALREADY);
  }

  // No device runs above 384 kHz; such a rate cannot be initialised.
  if (rate > 384000) return fail(TONIX_ERROR_DRIVER);
  DeviceRequest request;
  // A rate of 0 means 48000; the period is a hundredth of a second (480 frames at 48000, 441 at
  // 44100) and at least one frame.
  request.rate = rate == 0 ? 48000 : static_cast<int>(rate);
  request.channels = 2;
  request.period_frames = std::max(1, request.rate / 100);
  request.callback = &mix_period;
  // mix_period casts the user data back to this slot.
  request.user_data = &slot;
  AudioBackend* backend = null_context_.get();
  bool null_backend = true;
  // Number 1 takes list index -1, the system default; number 0, a forced null or a missing real
  // context stay on the null backend.
  if (device != 0 && !null_everywhere && real_context_) {
    backend = real_context_.get();
    null_backend = false;
    request.list_index = device >= 2 ? device - 2 : -1;
  }
  std::unique_ptr<BackendDevice> opened = backend->open(request);
  if (!opened) return fail(TONIX_ERROR_DRIVER);
  {
    // open stays false until start succeeds, so slot_open and set_current refuse the slot
    // meanwhile; rate and channels come from the opened device, not from the request.
    quorvane::MutexLock mix(mix_lock);
    slot.number = device;
    slot.in_use = true;
    slot.null_backend = null_backend;
    slot.rate = opened->rate();
    slot.channels = opened->channels();
    slot.device = std::move(opened);
  }
  if (!slot.device->start()) {
    // A failed start leaves nothing half open, because close_slot resets every field.
    close_slot(slot);
    return fail(TONIX_ERROR_START);
  }
  {
    quorvane::MutexLock mix(mix_lock);
    slot.open = true;
  }
  current_.store(device);
  return {};
}

void Devices::close_slot(DeviceSlot& slot) {
  std::unique_ptr<BackendDevice> device;
  {
    quorvane::MutexLock mix(mix_lock);
    // The device is destroyed only after the mix lock is released, so its teardown never runs
    // while that lock is held.
    device = std::move(slot.device);
    slot.in_use = false;
    slot.open = false;
    slot.null_backend = false;
    slot.rate = 0;
    slot.channels = 0;
    slot.playing.clear();
    // The capacity is released here; add_playing reserves 32 again on the next add to an empty
    // list.
    slot.playing.shrink_to_fit();
  }
  device.reset();
}

Status Devices::free_current() {
  quorvane::MutexLock guard(devices_lock);
  int number = current_.load();
  if (number < 0 || number >= kDeviceSlots || !slots_[static_cast<size_t>(number)].open) {
    return fail(TONIX_ERROR_INIT);
  }
  DeviceSlot& slot = slots_[static_cast<size_t>(number)];
  slot.device->stop();  // no mix callback runs after this
  for (;;) {
    std::shared_ptr<Channel> channel;
    {
      quorvane::MutexLock mix(mix_lock);
      if (slot.playing.empty()) break;
      // Channels leave the list one at a time with on_list cleared, so destroy_channel's
      // remove_playing skips them; each destroy runs outside the mix lock, which it takes itself.
      Channel* first = slot.playing.front();
      slot.playing.front() = slot.playing.back();
      slot.playing.pop_back();
      first->on_list.store(false);
      channel = first->shared_from_this();
    }
    destroy_channel(channel);
  }
  close_slot(slot);
  int next = -1;
  // The lowest-numbered open slot becomes current, or -1 when none is left.
  for (int n = 0; n < kDeviceSlots; ++n) {
    if (slots_[static_cast<size_t>(n)].open) {
      next = n;
      break;
    }
  }
  current_.store(next);
  return {};
}

Result<int> Devices::current_device() const {
  int number = current_.load();
  if (number < 0) return fail(TONIX_ERROR_INIT);
  return number;
}

Status Devices::set_current(uint32_t device) {
  quorvane::MutexLock guard(devices_lock);
  // The number is unsigned, so a negative value passed in arrives huge and fails the bound.
  if (device >= kDeviceSlots || !slots_[device].in_use || !slots_[device].open) return fail(TONIX_ERROR_INIT);
  current_.store(static_cast<int>(device));
  return {};
}

Status Devices::describe(uint32_t device, QA_DeviceInfo* info) {
  if (info == nullptr) return fail(TONIX_ERROR_ILLPARAM);
  quorvane::MutexLock guard(devices_lock);
  setup_contexts_locked();
  enumerate_locked();
  if (device >= kDeviceSlots) return fail(TONIX_ERROR_DEVICE);
  DeviceSlot& slot = slots_[device];
  uint32_t open_flag = slot.open ? TONIX_DEVICE_INIT : 0;
  if (device == 1) {
    *info = {"Default", "default", TONIX_DEVICE_ENABLED | TONIX_DEVICE_DEFAULT | open_flag};
  } else if (device == 0) {
    *info = {"No sound", "null", TONIX_DEVICE_ENABLED | open_flag};
  } else if (device - 2 < playback_list_.size()) {
    const std::string& name = playback_list_[device - 2].name;
    // Names longer than 255 bytes are cut. The info points into slot.name, which the next describe
    // of the same number overwrites.
    size_t length = std::min<size_t>(name.size(), sizeof slot.name - 1);
    std::memcpy(slot.name, name.data(), length);
    slot.name[length] = '\0';
    // The system's own default mark is not reported for output devices.
    *info = {slot.name, slot.name, TONIX_DEVICE_ENABLED | open_flag};
  } else {
    return fail(TONIX_ERROR_DEVICE);
  }
  return {};
}

Status Devices::describe_current(QA_Info* info) {
  quorvane::MutexLock guard(devices_lock);
  int number = current_.load();
  if (number < 0 || number >= kDeviceSlots || !slots_[static_cast<size_t>(number)].open) {
    return fail(TONIX_ERROR_INIT);
  }
  // An unopened device reports TONIX_ERROR_INIT even when info is null.
  if (info == nullptr) return fail(TONIX_ERROR_ILLPARAM);
  const DeviceSlot& slot = slots_[static_cast<size_t>(number)];
  *info = QA_Info{};
  // Only speakers and freq come from the device; the other fields are fixed figures.
  info->minrate = 8000;
  info->maxrate = 192000;
  info->minbuf = 10;
  info->latency = 20;
  info->speakers = static_cast<uint32_t>(slot.channels);
  info->freq = static_cast<uint32_t>(slot.rate);
  return {};
}

Status Devices::set_master_volume(float volume) {
  // NaN is tested separately because it fails both range comparisons and would otherwise pass.
  if (std::isnan(volume) || volume < 0.0f || volume > 1.0f) return fail(TONIX_ERROR_ILLPARAM);
  master_volume_.store(volume, std::memory_order_relaxed);
  return {};
}

Status Devices::start_current() {
  quorvane::MutexLock guard(devices_lock);
  int number = current_.load();
  if (number < 0 || number >= kDeviceSlots || !slots_[static_cast<size_t>(number)].open) {
    return fail(TONIX_ERROR_INIT);
  }
  if (!slots_[static_cast<size_t>(number)].device->start()) return fail(TONIX_ERROR_START);
  return {};
}

Status Devices::stop_current() {
  quorvane::MutexLock guard(devices_lock);
  int number = current_.load();
  if (number < 0 || number >= kDeviceSlots || !slots_[static_cast<size_t>(number)].open) {
    return fail(TONIX_ERROR_INIT);
  }
  slots_[static_cast<size_t>(number)].device->stop();
  return {};
}

bool Devices::slot_open(int number) const {
  return number >= 0 && number < kDeviceSlots && slots_[static_cast<size_t>(number)].in_use &&
         slots_[static_cast<size_t>(number)].open;
}

bool Devices::add_playing(Channel& channel) {
  int number = channel.device.load();
  // A channel already listed, or one with no device (a decoding channel keeps -1), is reported as
  // success with nothing changed.
  if (channel.on_list.load() || number < 0 || number >= kDeviceSlots) return true;
  auto& list = slots_[static_cast<size_t>(number)].playing;
  try {
    // A list emptied by close_slot has no capacity, so the first add reserves room for 32 and
    // later adds up to that count do not reallocate.
    if (list.capacity() == 0) list.reserve(32);
    list.push_back(&channel);
  } catch (...) {
    return false;
  }
  channel.on_list.store(true);
  return true;
}

void Devices::remove_playing(Channel& channel) {
  int number = channel.device.load();
  if (!channel.on_list.load() || number < 0 || number >= kDeviceSlots) return;
  auto& list = slots_[static_cast<size_t>(number)].playing;
  auto it = std::find(list.begin(), list.end(), &channel);
  // The last entry fills the gap, so list order is not kept.
  if (it != list.end()) {
    *it = list.back();
    list.pop_back();
  }
  channel.on_list.store(false);
}

std::shared_ptr<Channel> Devices::find_playing(const std::function<bool(Channel&)>& match) {
  for (DeviceSlot& slot : slots_) {
    // A slot out of use has an empty list.
    for (Channel* channel : slot.playing) {
      // The shared pointer keeps the channel alive after the caller releases the mix lock.
      if (match(*channel)) return channel->shared_from_this();
    }
  }
  return nullptr;
}

bool Devices::render_for_testing(int device, float* samples, int frames) {
  BackendDevice* backend_device = nullptr;
  {
    quorvane::MutexLock guard(devices_lock);
    if (!slot_open(device)) return false;
    // The device pointer is taken under the devices lock; the render runs after that lock is
    // released.
    backend_device = slots_[static_cast<size_t>(device)].device.get();
  }
  return NullBackend::render_manual(*backend_device, samples, frames);
}

}  // namespace qa

namespace qa {

int Devices::channels_of(int device) {
  quorvane::MutexLock guard(devices_lock);
  return slot_open(device) ? slots_[static_cast<size_t>(device)].channels : 0;
}

}  // namespace qa
