// Builds the payload bytes from the collected sources: compresses the script blob
// and every resource, writes the manifest, and checks the result by reading it back
// the way the launcher does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "payload/embedded_manifest.h"
#include "payload/generator/manifest_writer.h"
#include "payload/generator/payload_sources.h"

namespace quorvane::launcher {

struct FrameRecord {
  std::uint64_t position = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  // Of the bytes compressed, for the self-check: a frame whose literals are stored
  // raw decodes a changed byte without complaint.
  std::size_t content_hash = 0;
};

struct ResourceRecord {
  std::string name;
  FrameRecord frame;
};

struct BuiltPayload {
  std::string bytes;  // blob frame, manifest, resource frames at 8-byte aligned positions
  FrameRecord blob;
  std::uint64_t manifest_position = 0;
  std::uint64_t manifest_size = 0;
  std::vector<ManifestRecord> manifest;  // what the manifest holds
  FilelistRange filelist;                // size 0: no list
  std::vector<ExtensionRow> extensions;
  std::vector<ResourceRecord> resources;
};

inline constexpr std::uint64_t kResourceAlignment = 8;
// The runtime takes string lengths as a 32-bit long on some systems.
inline constexpr std::uint64_t kMaxItemSize = (std::uint64_t{1} << 31) - 1;

// Throws std::runtime_error when a file cannot be read, an item is too large or
// compression fails.
BuiltPayload BuildPayload(const PayloadSources& sources, int level);

// Re-reads the manifest with the launcher's reader, requires every entry and the
// list to lie inside the blob and to match what was written, and decompresses every
// frame to its recorded size. Throws std::runtime_error on any mismatch.
void CheckPayload(const BuiltPayload& payload);

}  // namespace quorvane::launcher
