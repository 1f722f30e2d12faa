// Writes the manifest of the script blob (layout in embedded_manifest.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "payload/embedded_manifest.h"

namespace quorvane::launcher {

struct ManifestRecord {
  std::string name;
  std::string path;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::vector<std::string> aliases;
};

// Throws std::invalid_argument for a text holding a NUL byte, which the format
// cannot carry.
std::string WriteEmbeddedManifest(std::span<const ManifestRecord> records, FilelistRange list);

}  // namespace quorvane::launcher
