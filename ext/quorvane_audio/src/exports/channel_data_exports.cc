// The exports that read decoded audio, convert between bytes, seconds and
// positions, seek, and report tags and input file positions.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "src/core/channel.h"
#include "src/core/channel_read.h"
#include "src/exports/export_guard.h"
#include "src/sources/push_stream.h"

using namespace qa;

namespace {

// All-ones 64-bit value, returned by the length, position, seconds-to-bytes and file-position
// exports when they fail, and the ceiling for the byte-count check in get_length.
constexpr uint64_t kNoBytes = ~uint64_t{0};
// The top four bits of a get_data length carry flags, not a byte count, and are masked off before
// the count is used.
constexpr uint32_t kDataLengthFlags = 0xF0000000u;
// A get_data length with this bit set is refused with NOTAVAIL, unless it is exactly the
// DATA_AVAILABLE query, which is answered first.
constexpr uint32_t kDataNotOffered = 0x80000000u;

// Bytes per frame in the channel's current flags and channel count; every byte/frame conversion
// below divides or multiplies by this.
int frame_bytes(const Channel& channel) { return interface_frame_bytes(channel.flags.load(), channel.channel_count); }

// Bytes buffered and not yet read, in the channel's own format.
int64_t available_bytes(const Channel& channel) {
  // Record channels always count their ring, push channels only while decoding, samples never, and
  // every other kind only when it is not a decoding channel; uncounted kinds report 0.
  bool buffered;
  switch (channel.kind) {
    case ChannelKind::kRecord: buffered = true; break;
    case ChannelKind::kPush: buffered = channel.decoding(); break;
    case ChannelKind::kSample: buffered = false; break;
    default: buffered = !channel.decoding(); break;
  }
  // For example, 1000 ring frames at 4 bytes a frame give 4000.
  return buffered ? channel.ring_frames() * frame_bytes(channel) : 0;
}

// `samples` counts single samples (frames times channels); float output wins over 8-bit, and with
// neither flag the output is signed 16-bit.
void convert_samples(const float* in, int64_t samples, uint32_t format_flags, void* buffer) {
  if (format_flags & TONIX_SAMPLE_FLOAT) {
    std::copy(in, in + samples, static_cast<float*>(buffer));
  } else if (format_flags & TONIX_SAMPLE_8BITS) {
    auto* out = static_cast<uint8_t*>(buffer);
    for (int64_t i = 0; i < samples; ++i) {
      // Non-finite samples (NaN, infinities) are silence.
      if (!std::isfinite(in[i])) {
        out[i] = 128;
        continue;
      }
      // Scaled by 127 around 128, clamped to 0..255 and truncated: 0.5 gives 191.5, stored as 191;
      // -1.0 gives 1.
      float v = in[i] * 127.0f + 128.0f;
      out[i] = v < 0.0f ? 0 : v > 255.0f ? 255 : static_cast<uint8_t>(v);
    }
  } else {
    auto* out = static_cast<int16_t*>(buffer);
    for (int64_t i = 0; i < samples; ++i) {
      if (!std::isfinite(in[i])) {
        out[i] = 0;
        continue;
      }
      // Scaled by 32767, clamped, then rounded to nearest: 0.5 gives 16384 and 2.0 gives 65534,
      // clamped to 32767.
      float v = in[i] * 32767.0f;
      out[i] = v < -32768.0f ? -32768 : v > 32767.0f ? 32767 : static_cast<int16_t>(std::lround(v));
    }
  }
}

// Returns the number of bytes written in the output format, 0 when nothing is ready yet, or fails
// with ENDED once the channel has no more audio.
Result<int> get_data(uint32_t handle, void* buffer, uint32_t length) {
  auto channel = lookup_channel(handle);
  if (!channel) return fail(channel.error());
  Channel& c = **channel;
  // The count is capped at INT32_MAX because the export returns an int.
  if (length == TONIX_DATA_AVAILABLE) return static_cast<int>(std::min<int64_t>(available_bytes(c), INT32_MAX));
  const bool record = c.kind == ChannelKind::kRecord;
  // Only record channels and decoding channels may be read this way.
  if ((length & kDataNotOffered) || (!c.decoding() && !record)) return fail(TONIX_ERROR_NOTAVAIL);
  const uint32_t flags = c.flags.load();
  // Float output when the channel is float or the caller sets the float length flag; otherwise the
  // channel's 8-bit flag, or 0, which converts to 16-bit.
  const uint32_t format_flags = ((flags & TONIX_SAMPLE_FLOAT) || (length & TONIX_DATA_FLOAT))
                                    ? TONIX_SAMPLE_FLOAT
                                    : (flags & TONIX_SAMPLE_8BITS);
  const int output_frame_bytes = interface_frame_bytes(format_flags, c.channel_count);
  const uint32_t bytes = length & ~kDataLengthFlags;
  // The masked count must hold at least one output frame: 3 bytes for a 4-byte frame fail here.
  if (bytes < static_cast<uint32_t>(output_frame_bytes)) return fail(TONIX_ERROR_ILLPARAM);
  if (buffer == nullptr) return fail(TONIX_ERROR_ILLPARAM);
  // Whole frames only; 10 bytes at 4 bytes a frame ask for 2 frames and return 8.
  const int64_t wanted = bytes / static_cast<uint32_t>(output_frame_bytes);

  // Float output goes straight into an aligned caller buffer; other formats
  // are converted from a scratch buffer.
  const bool direct = (format_flags & TONIX_SAMPLE_FLOAT) &&
                      reinterpret_cast<uintptr_t>(buffer) % alignof(float) == 0;
  std::unique_ptr<float[]> scratch;
  // The scratch buffer holds wanted frames times channel_count floats, converted into the caller's
  // buffer afterwards.
  if (!direct) scratch = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(wanted * c.channel_count));
  float* frames = direct ? static_cast<float*>(buffer) : scratch.get();
  ChannelReadResult read;
  if (record) {
    FloatRing* ring = c.ring_buffer();
    // Record channels read straight from their ring (none gives 0 frames) and advance their
    // position by what was read.
    read.frames = ring == nullptr ? 0 : ring->read(frames, wanted);
    c.position.fetch_add(read.frames);
  } else {
    // Other channels go through read_channel, which also reports whether the source has ended.
    read = read_channel(c, frames, wanted);
  }
  if (read.frames > 0) {
    if (!direct) convert_samples(frames, read.frames * c.channel_count, format_flags, buffer);
    return static_cast<int>(read.frames * output_frame_bytes);
  }
  // Record channels and channels not yet ended return 0 so the caller can poll again; ENDED is
  // reported only when the channel or this read has ended.
  if (record || (!c.ended.load() && !read.ended)) return 0;
  return fail(TONIX_ERROR_ENDED);
}

Result<uint64_t> get_length(uint32_t handle, uint32_t mode) {
  auto channel = lookup_channel(handle);
  if (!channel) return fail(channel.error());
  Channel& c = **channel;
  if (mode != TONIX_POS_BYTE) return fail(TONIX_ERROR_NOTAVAIL);
  // A missing source or one without a length gives -1 and so NOTAVAIL.
  int64_t frames = c.source && c.source->has_length() ? c.source->length(c) : -1;
  const auto bytes_per_frame = static_cast<uint64_t>(frame_bytes(c));
  // A container may declare a length too long to count in bytes.
  if (frames < 0 || static_cast<uint64_t>(frames) >= kNoBytes / bytes_per_frame) return fail(TONIX_ERROR_NOTAVAIL);
  return static_cast<uint64_t>(frames) * bytes_per_frame;
}

Result<uint64_t> get_position(uint32_t handle, uint32_t mode) {
  auto channel = lookup_channel(handle);
  if (!channel) return fail(channel.error());
  Channel& c = **channel;
  if (mode != TONIX_POS_BYTE) return fail(TONIX_ERROR_NOTAVAIL);
  int64_t frames;
  if (c.kind == ChannelKind::kSample) {
    // Sample channels keep their own play position; other kinds use the shared frame position.
    frames = c.sample_position.load();
  } else {
    frames = c.position.load();
    int64_t loop = c.loop_length.load();
    // While looping, the position is folded into the loop: loop length 1000 and position 2500
    // report frame 500, times frame bytes.
    if (loop > 0 && frames >= loop) frames %= loop;
  }
  return static_cast<uint64_t>(frames) * static_cast<uint64_t>(frame_bytes(c));
}

Status set_position(uint32_t handle, uint64_t position, uint32_t mode) {
  auto channel = lookup_channel(handle);
  if (!channel) return fail(channel.error());
  Channel& c = **channel;
  if (mode != TONIX_POS_BYTE) return fail(TONIX_ERROR_NOTAVAIL);
  // Byte position to whole frames, dropping a partial frame, capped at INT64_MAX so the signed
  // cast cannot wrap.
  const auto target = static_cast<int64_t>(std::min<uint64_t>(position / static_cast<uint64_t>(frame_bytes(c)),
                                                              std::numeric_limits<int64_t>::max()));
  if (c.kind == ChannelKind::kSample) {
    // Sample channels seek their source directly, with no lock and no change to `position`.
    if (!c.source->seek(c, target)) return fail(TONIX_ERROR_POSITION);
    return {};
  }
  if (!c.source || !c.source->has_seek()) return fail(TONIX_ERROR_NOTAVAIL);
  // While a decoder thread runs, the seek is handed to it instead of done here.
  if (c.decoder.running.load()) {
    // The decoder thread seeks and reports no failure. A stream's source
    // refuses a target past its end, so that one is refused here, or the
    // position would claim audio that never comes. (A tempo channel's
    // positions count its source's frames: its length is no bound.)
    if (c.kind == ChannelKind::kStream) {
      const int64_t length = c.source->length(c);
      if (length >= 0 && target > length) return fail(TONIX_ERROR_POSITION);
    }
    // The target is stored before the request flag is raised.
    c.decoder.seek_target.store(target);
    c.decoder.seek_requested.store(true);
    // Audio already decoded from the old position is discarded, and position and ended are set now
    // so queries see the target at once.
    if (FloatRing* ring = c.ring_buffer()) ring->reset();
    c.position.store(target);
    c.ended.store(false);
    // Wakes the decoder thread so it handles the request.
    c.decoder.wake.signal();
    return {};
  }
  // With no decoder thread the source is seeked under the channel lock; position and ended change
  // only if the seek succeeds.
  quorvane::MutexLock guard(c.lock);
  if (!c.source->seek(c, target)) return fail(TONIX_ERROR_POSITION);
  c.position.store(target);
  c.ended.store(false);
  return {};
}

Result<uint64_t> file_position(uint32_t handle, uint32_t mode) {
  auto channel = lookup_channel(handle);
  if (!channel) return fail(channel.error());
  Channel& c = **channel;
  // Sources without file positions fail with NOTFILE for every mode.
  if (!c.source || !c.source->has_file_position()) return fail(TONIX_ERROR_NOTFILE);
  if (mode == TONIX_FILEPOS_BUFFERING) {
    if (c.ring_buffer() == nullptr) return 0;
    const int64_t available = c.ring_frames();
    // Half a second of frames, kept at least 1 so the division below cannot be by zero.
    const int64_t half = c.rate < 2 ? 1 : c.rate / 2;
    // Percentage of half a second still to fill: at 44100 Hz with 11025 frames buffered, 100 -
    // 11025*100/22050 gives 50; half a second or more gives 0.
    return available < c.rate / 2 ? static_cast<uint64_t>(100 - available * 100 / half) : 0;
  }
  // All other modes are answered by the source.
  return static_cast<uint64_t>(c.source->file_position(c, mode));
}

}  // namespace

extern "C" {

QA_API int QA_ChannelGetData(uint32_t handle, void* buffer, uint32_t length) noexcept {
  return run_export<int>(-1, [&] { return get_data(handle, buffer, length); });
}

QA_API uint64_t QA_ChannelGetLength(uint32_t handle, uint32_t mode) noexcept {
  return run_export<uint64_t>(kNoBytes, [&] { return get_length(handle, mode); });
}

QA_API uint64_t QA_ChannelGetPosition(uint32_t handle, uint32_t mode) noexcept {
  return run_export<uint64_t>(kNoBytes, [&] { return get_position(handle, mode); });
}

QA_API QA_BOOL QA_ChannelSetPosition(uint32_t handle, uint64_t position, uint32_t mode) noexcept {
  return run_export<QA_BOOL>(0, [&] { return set_position(handle, position, mode); });
}

QA_API double QA_ChannelBytes2Seconds(uint32_t handle, uint64_t bytes) noexcept {
  return run_export<double>(-1.0, [&]() -> Result<double> {
    auto channel = lookup_channel(handle);
    if (!channel) return fail(channel.error());
    const uint64_t frames = bytes / static_cast<uint64_t>(frame_bytes(**channel));
    // Whole frames over the rate: 176400 bytes at 4 bytes a frame and 44100 Hz give 1.0.
    return static_cast<double>(frames) / (*channel)->rate;
  });
}

QA_API uint64_t QA_ChannelSeconds2Bytes(uint32_t handle, double seconds) noexcept {
  return run_export<uint64_t>(kNoBytes, [&]() -> Result<uint64_t> {
    auto channel = lookup_channel(handle);
    if (!channel) return fail(channel.error());
    const Channel& c = **channel;
    // The negated comparison also catches NaN, which compares false.
    if (!(seconds > 0.0)) return 0;  // negative (and NaN) count as 0
    // Truncated to whole frames: 0.5 s at 44100 Hz gives 22050.
    const double frames = std::trunc(c.rate * seconds);
    // Infinite or huge values have no byte count.
    if (frames >= 9.0e18 / frame_bytes(c)) return fail(TONIX_ERROR_ILLPARAM);
    return static_cast<uint64_t>(frames) * static_cast<uint64_t>(frame_bytes(c));
  });
}

QA_API const char* QA_ChannelGetTags(uint32_t handle, uint32_t type) noexcept {
  return run_export<const char*>(nullptr, [&]() -> Result<const char*> {
    auto channel = lookup_channel(handle);
    if (!channel) return fail(channel.error());
    Channel& c = **channel;
    // The source's tag text pointer is returned as it is; a null pointer becomes NOTAVAIL.
    const char* text = c.source && c.source->has_tags() ? c.source->tags(c, type) : nullptr;
    if (text == nullptr) return fail(TONIX_ERROR_NOTAVAIL);
    return text;
  });
}

QA_API uint64_t QA_StreamGetFilePosition(uint32_t handle, uint32_t mode) noexcept {
  return run_export<uint64_t>(kNoBytes, [&] { return file_position(handle, mode); });
}

}  // extern "C"
