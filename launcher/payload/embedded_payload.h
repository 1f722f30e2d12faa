// The payload that the build embeds in the executable's read-only data, and the
// tables that the generator emits beside it. Every executable that links the
// payload registration links exactly one generated payload, which defines
// kEmbeddedPayload.
//
// Payload bytes: the script blob (one zstd frame), the manifest (uncompressed),
// then one zstd frame per resource, each at an 8-byte aligned position.
#pragma once

#include <cstdint>
#include <span>

namespace quorvane::launcher {

// One zstd frame of the payload: its position in the payload bytes, its length and
// the length of what it decodes to.
struct EmbeddedFrame {
  std::uint64_t position = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
};

// A native extension of the runtime directory: feature key and root-relative file.
struct EmbeddedExtension {
  const char* key;
  const char* path;
};

// A resource file: its name relative to the resource tree and its frame.
struct EmbeddedResource {
  const char* name;
  EmbeddedFrame frame;
};

struct EmbeddedPayload {
  const unsigned char* bytes;
  std::uint64_t length;
  EmbeddedFrame blob;
  std::uint64_t manifest_position;
  std::uint64_t manifest_size;
  std::span<const EmbeddedExtension> extensions;  // in byte order of the key
  std::span<const EmbeddedResource> resources;    // in order of the lower-cased name
  const char* build_id;     // the product version
  std::int64_t build_time;  // Unix seconds
};

extern const EmbeddedPayload kEmbeddedPayload;

}  // namespace quorvane::launcher
