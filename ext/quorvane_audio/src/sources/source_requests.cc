/*
 * Builds what the stream and sample exports ask FFmpeg to open: network settings taken from the
 * options, and either a file name or a copy of a memory block.
 */
#include "src/sources/source_requests.h"

#include <utility>

#include "src/core/options.h"
#include "src/core/text_conversion.h"

namespace qa {

NetworkSettings network_settings_from_options() {
  NetworkSettings settings;
  settings.user_agent = text_option(kOptionNetAgent);
  settings.proxy = text_option(kOptionNetProxy);
  settings.ca_file = text_option(kOptionNetCaFile);
  settings.timeout_ms = network_timeout_ms();
  return settings;
}

Result<SourceRequest> file_source_request(bool memory, const void* file, uint64_t offset, uint64_t length,
                                          uint32_t flags) {
  // A null file fails with TONIX_ERROR_FILEOPEN for both file names and memory.
  if (file == nullptr) return fail(TONIX_ERROR_FILEOPEN);
  SourceRequest request;
  if (memory) {
    request.kind = SourceRequest::Kind::kMemory;
    const auto* bytes = static_cast<const uint8_t*>(file) + offset;
    // The bytes are copied into the request, so the caller's memory is not needed afterwards.
    request.bytes.assign(bytes, bytes + length);
  } else {
    // The name is converted to UTF-8 as the flags say; a failed conversion is reported as
    // TONIX_ERROR_MEM.
    auto name = caller_text_to_utf8(file, flags);
    if (!name) return fail(TONIX_ERROR_MEM);
    request.name = std::move(*name);
  }
  return request;
}

}  // namespace qa
