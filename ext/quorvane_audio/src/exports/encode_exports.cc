// The MP3 encoder's exports: start a file on a channel, feed it, finish it.
#include <algorithm>
#include <cstring>
#include <new>

#include "src/core/channel.h"
#include "src/core/text_conversion.h"
#include "src/encode/encode_options.h"
#include "src/encode/mp3_encoder.h"
#include "src/exports/export_guard.h"
#include "src/sources/push_stream.h"

using namespace qa;

namespace {

// Null when the handle is unknown or not an encoder.
std::shared_ptr<Mp3Encoder> find_encoder(uint32_t handle) {
  return HandleTable::instance().find_as<Mp3Encoder>(handle, HandleType::kEncoder);
}

// Opens an MP3 file fed from the channel and returns the new encoder handle, or 0 on failure.
Result<uint32_t> start_file(uint32_t channel_handle, const void* options_text, uint32_t flags, const void* file) {
  auto channel = find_channel(channel_handle);
  if (!channel) return fail(TONIX_ERROR_HANDLE);
  if (file == nullptr) return fail(TONIX_ERROR_FILEOPEN);
  {
    quorvane::MutexLock mix(mix_lock);
    // Checked before the file is opened and checked again when the encoder is attached below.
    if (channel->encoder) return fail(TONIX_ERROR_ALREADY);
  }
  const std::string file_name = *caller_text_to_utf8(file, flags);
  // Options text that cannot be converted is parsed as empty text.
  const EncodeOptions options = parse_encode_options(caller_text_to_utf8(options_text, flags).value_or(""));

  // The encoder takes the channel's rate and channel count as they are now.
  Mp3Encoder::Format format{channel_handle, channel->rate, channel->channel_count};
  auto opened = Mp3Encoder::open(format, options, file_name);
  if (!opened) return fail(opened.error());
  std::shared_ptr<Mp3Encoder> encoder = std::move(*opened);

  auto handle = HandleTable::instance().insert(HandleType::kEncoder, encoder);
  if (!handle) return fail(TONIX_ERROR_MEM);
  // Decoding channels get no encoder thread; for other channels a failed thread start removes the
  // new handle again.
  if (!channel->decoding() && !encoder->start_thread()) {
    HandleTable::instance().remove(*handle);
    return fail(TONIX_ERROR_MEM);
  }
  {
    quorvane::MutexLock mix(mix_lock);
    // Another start or the channel's destruction may have come first.
    int error = channel->destroying.load() ? TONIX_ERROR_HANDLE : channel->encoder ? TONIX_ERROR_ALREADY : 0;
    if (error == 0) {
      channel->encoder = encoder;
      return *handle;
    }
    HandleTable::instance().remove(*handle);
    return fail(error);
  }
}


Status write(uint32_t encoder_handle, const void* data, uint32_t length) {
  auto encoder = find_encoder(encoder_handle);
  if (!encoder) return fail(TONIX_ERROR_HANDLE);
  auto channel = find_channel(encoder->channel_handle());
  if (!channel) return fail(TONIX_ERROR_HANDLE);
  const uint32_t flags = channel->flags.load();
  const int channels = encoder->channel_count();
  const int frame_bytes = interface_frame_bytes(flags, channels);
  // Whole frames only; a trailing partial frame is ignored, and zero frames succeed even with null
  // data.
  int64_t frames = length / static_cast<uint32_t>(frame_bytes);
  if (frames == 0) return {};
  if (data == nullptr) return fail(TONIX_ERROR_ILLPARAM);  // frames promised, nothing to read

  // Converted and encoded a bounded piece at a time.
  constexpr int64_t kPieceFrames = 8192;
  std::vector<float> piece;
  try {
    // The buffer holds at most one piece, and running out of memory becomes MEM.
    piece.resize(static_cast<size_t>(std::min(frames, kPieceFrames) * channels));
  } catch (const std::bad_alloc&) {
    return fail(TONIX_ERROR_MEM);
  }
  const auto* input = static_cast<const unsigned char*>(data);
  while (frames > 0) {
    // 20000 frames go in pieces of 8192, 8192 and 3616.
    int64_t count = std::min(frames, kPieceFrames);
    interface_samples_to_float(input, flags, piece.data(), count * channels);
    // An encoding failure is returned at once; pieces already encoded stay encoded.
    if (auto encoded = encoder->encode(piece.data(), count); !encoded) return encoded;
    input += count * frame_bytes;
    frames -= count;
  }
  return {};
}

Status stop_encoder(uint32_t encoder_handle) {
  auto encoder = find_encoder(encoder_handle);
  if (!encoder) return fail(TONIX_ERROR_HANDLE);
  // The channel record even while it is being destroyed: its tap must go.
  if (auto channel = HandleTable::instance().find_as<Channel>(encoder->channel_handle(), HandleType::kChannel)) {
    quorvane::MutexLock mix(mix_lock);
    // The tap is cleared only if the channel still holds this encoder.
    if (channel->encoder == encoder) channel->encoder.reset();
  }
  HandleTable::instance().remove(encoder_handle);
  // Finishes the file after the handle and tap are gone, so no new write can find it.
  encoder->finish();
  return {};
}

}  // namespace

extern "C" {

QA_API uint32_t QA_Encode_MP3_StartFile(uint32_t channel, const void* options, uint32_t flags,
                                        const void* file) noexcept {
  return run_export<uint32_t>(0, [&] { return start_file(channel, options, flags, file); });
}

QA_API QA_BOOL QA_Encode_Write(uint32_t encoder, const void* data, uint32_t length) noexcept {
  return run_export<QA_BOOL>(0, [&] { return write(encoder, data, length); });
}

QA_API QA_BOOL QA_Encode_Stop(uint32_t encoder) noexcept {
  return run_export<QA_BOOL>(0, [&] { return stop_encoder(encoder); });
}

QA_API uint32_t QA_Encode_Start(void) noexcept {
  // Always fails with NOTAVAIL and returns 0.
  set_error(TONIX_ERROR_NOTAVAIL);
  return 0;
}

QA_API uint32_t QA_Encode_CastInit(void) noexcept {
  set_error(TONIX_ERROR_NOTAVAIL);
  return 0;
}

}  // extern "C"
