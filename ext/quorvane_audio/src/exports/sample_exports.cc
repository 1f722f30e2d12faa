// The sample exports: load, free, stop, and channels that play a sample.
#include <algorithm>
#include <limits>
#include <memory>
#include <new>

#include "src/core/text_conversion.h"
#include "src/devices/channel_lifecycle.h"
#include "src/devices/devices.h"
#include "src/exports/export_guard.h"
#include "src/sources/ffmpeg_source.h"
#include "src/sources/sample.h"
#include "src/sources/source_requests.h"

using namespace qa;

namespace {

constexpr int64_t kFirstCapacity = 65536;
// Room kept free before a read; the buffer doubles below it.
constexpr int64_t kReadFrames = 8192;
// A container may declare any length: it sizes the first buffer only up to
// this many samples (64 MiB).
constexpr int64_t kMaxPresizedSamples = int64_t{1} << 24;

bool plays_sample(HandleObject& object, uint32_t sample) {
  auto& channel = static_cast<Channel&>(object);
  if (channel.kind != ChannelKind::kSample) return false;
  return static_cast<const SampleSource&>(*channel.source).sample().handle() == sample;
}

Result<std::shared_ptr<Sample>> find_sample(uint32_t handle) {
  auto sample = HandleTable::instance().find_as<Sample>(handle, HandleType::kSample);
  if (!sample) return fail(TONIX_ERROR_HANDLE);
  return sample;
}

// A float buffer that grows without zero-filling what the decoder overwrites.
std::unique_ptr<float[]> grown(std::unique_ptr<float[]> old, int64_t used_samples, int64_t new_samples) {
  auto buffer = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(new_samples));
  if (old) std::copy_n(old.get(), used_samples, buffer.get());
  return buffer;
}

// Decodes the whole source (TONIX_ERROR_MEM, TONIX_ERROR_EMPTY).
Status decode_all(FfmpegSource& source, Sample& sample) {
  const int64_t channels = source.channel_count();
  // Sized from the source's length when it is known, so a long sample is
  // written once instead of being copied at every doubling.
  const int64_t declared = std::clamp<int64_t>(source.length(), 0, kMaxPresizedSamples / channels);
  int64_t capacity = std::max(kFirstCapacity, declared + 2 * kReadFrames);
  sample.data = grown(nullptr, 0, capacity * channels);
  for (;;) {
    if (capacity - sample.frames < kReadFrames) {
      if (capacity > std::numeric_limits<int64_t>::max() / (2 * channels)) return fail(TONIX_ERROR_MEM);
      capacity *= 2;
      sample.data = grown(std::move(sample.data), sample.frames * channels, capacity * channels);
    }
    // Each read fills all the room there is: a decoded frame that does not
    // fit waits in the source's pending buffer only at a growth.
    bool ended = false;
    int64_t got = source.read(sample.data.get() + sample.frames * channels, capacity - sample.frames, &ended);
    sample.frames += got;
    if (got == 0 || ended) break;
  }
  if (sample.frames == 0) return fail(TONIX_ERROR_EMPTY);
  if (capacity - sample.frames > capacity / 4) {  // give back a large unused tail
    sample.data = grown(std::move(sample.data), sample.frames * channels, sample.frames * channels);
  }
  return {};
}

Result<uint32_t> load_sample(bool memory, const void* file, uint64_t offset, uint32_t length, uint32_t max,
                             uint32_t flags) {
  run_auto_free_sweep();
  Devices::instance().setup_contexts();
  auto request = file_source_request(memory, file, offset, length, flags);
  if (!request) return fail(request.error());
  request->single_pass = true;
  auto source = FfmpegSource::open(std::move(*request));
  if (!source) return fail(source.error());
  auto sample = std::make_shared<Sample>();
  if (Status decoded = decode_all(**source, *sample); !decoded) return fail(decoded.error());
  sample->rate = (*source)->rate();
  sample->channel_count = (*source)->channel_count();
  source->reset();
  sample->flags = flags;
  sample->max_channels = max == 0 ? 1 : max;
  return HandleTable::instance().insert(HandleType::kSample, sample);
}

Result<uint32_t> sample_channel(uint32_t handle, uint32_t flags) {
  auto sample = find_sample(handle);
  if (!sample) return fail(sample.error());
  run_auto_free_sweep();
  const Sample& s = **sample;
  uint32_t channel_flags = (s.flags & ~TONIX_STREAM_DECODE) | (flags & TONIX_SAMPLE_LOOP);
  auto channel = create_channel(ChannelKind::kSample, s.rate, s.channel_count, channel_flags,
                                std::make_unique<SampleSource>(*sample));
  if (!channel) return fail(channel.error());
  (*channel)->sample_handle.store(handle);
  return (*channel)->handle();
}

Status free_sample(uint32_t handle) {
  auto sample = find_sample(handle);
  if (!sample) return fail(sample.error());
  for (;;) {
    auto found = HandleTable::instance().find_first(
        HandleType::kChannel, [handle](HandleObject& object) { return plays_sample(object, handle); });
    if (!found) break;
    destroy_channel(std::static_pointer_cast<Channel>(found));
  }
  HandleTable::instance().remove(handle);
  return {};
}

Status stop_sample(uint32_t handle) {
  auto sample = find_sample(handle);
  if (!sample) return fail(sample.error());
  HandleTable::instance().for_each(HandleType::kChannel, [handle](HandleObject& object) {
    if (plays_sample(object, handle)) static_cast<Channel&>(object).state.store(kStateStopped);
  });
  return {};
}

}  // namespace

extern "C" {

QA_API uint32_t QA_SampleLoad(QA_BOOL mem, const void* file, uint64_t offset, uint32_t length, uint32_t max,
                              uint32_t flags) noexcept {
  return run_export<uint32_t>(0, [&] { return load_sample(mem != 0, file, offset, length, max, flags); });
}

// Samples cannot be built from raw data.
QA_API uint32_t QA_SampleCreate(void) noexcept {
  set_error(TONIX_ERROR_NOTAVAIL);
  return 0;
}

QA_API QA_BOOL QA_SampleFree(uint32_t sample) noexcept {
  return run_export<QA_BOOL>(0, [&] { return free_sample(sample); });
}

QA_API uint32_t QA_SampleGetChannel(uint32_t sample, uint32_t flags) noexcept {
  return run_export<uint32_t>(0, [&] { return sample_channel(sample, flags); });
}

QA_API QA_BOOL QA_SampleStop(uint32_t sample) noexcept {
  return run_export<QA_BOOL>(0, [&] { return stop_sample(sample); });
}

}  // extern "C"
