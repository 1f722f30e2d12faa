// The exports that create file, memory and network streams.
#include <cstring>
#include <new>

#include "src/core/decoder_thread.h"
#include "src/core/text_conversion.h"
#include "src/devices/channel_lifecycle.h"
#include "src/devices/devices.h"
#include "src/exports/export_guard.h"
#include "src/sources/source_requests.h"
#include "src/sources/stream_source.h"

namespace qa {

namespace {

// Bitrate, rate and channel count are read before the source is moved into the StreamSource, after
// which `*source` no longer holds it. TONIX_UNICODE is kept out of the channel's flags.
Result<uint32_t> create_stream(SourceRequest request, uint32_t flags) {
  auto source = FfmpegSource::open(std::move(request));
  if (!source) return fail(source.error());
  const int bitrate = (*source)->bitrate_kbps();
  const int rate = (*source)->rate();
  const int channels = (*source)->channel_count();
  auto channel = create_channel(ChannelKind::kStream, rate, channels, flags & ~TONIX_UNICODE,
                                std::make_unique<StreamSource>(std::move(*source)));
  if (!channel) return fail(channel.error());
  Channel& c = **channel;
  // A bitrate of 0 or less counts as unknown and leaves the attribute as it was.
  if (bitrate > 0) c.stored_attributes[TONIX_ATTRIB_BITRATE].store(static_cast<float>(bitrate));
  if (!c.decoding()) start_decoder_thread(c);  // a failed start is retried by QA_ChannelPlay
  return c.handle();
}

// `length` is 64-bit here and goes to the same request builder that samples use.
Result<uint32_t> create_file_stream(bool memory, const void* file, uint64_t offset, uint64_t length, uint32_t flags) {
  run_auto_free_sweep();
  Devices::instance().setup_contexts();
  auto request = file_source_request(memory, file, offset, length, flags);
  if (!request) return fail(request.error());
  return create_stream(std::move(*request), flags);
}

Result<uint32_t> create_url_stream(const void* url, uint32_t flags) {
  run_auto_free_sweep();
  Devices::instance().setup_contexts();
  // A null URL is reported as a failure to open, and a failed text conversion as TONIX_ERROR_MEM.
  if (url == nullptr) return fail(TONIX_ERROR_FILEOPEN);
  auto name = caller_text_to_utf8(url, flags);
  if (!name) return fail(TONIX_ERROR_MEM);
  SourceRequest request;
  request.kind = SourceRequest::Kind::kNetwork;
  request.name = std::move(*name);
  // Network settings are taken from the options at creation.
  request.network = network_settings_from_options();
  return create_stream(std::move(request), flags);
}

}  // namespace
}  // namespace qa

using namespace qa;

extern "C" {

QA_API uint32_t QA_StreamCreateFile(QA_BOOL mem, const void* file, uint64_t offset, uint64_t length,
                                    uint32_t flags) noexcept {
  return run_export<uint32_t>(0, [&] { return create_file_stream(mem != 0, file, offset, length, flags); });
}

// `offset`, `procedure` and `user_data` are not used; 0 means failure.
QA_API uint32_t QA_StreamCreateURL(const void* url, uint32_t offset, uint32_t flags, void* procedure,
                                   void* user_data) noexcept {
  return run_export<uint32_t>(0, [&] { return create_url_stream(url, flags); });
}

}  // extern "C"
