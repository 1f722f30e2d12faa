// The manifest reader over any bytes, and its round trip through the writer:
// a manifest that reads writes back to one that reads the same.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "payload/embedded_manifest.h"
#include "payload/generator/manifest_writer.h"
#include "src/launcher_failure.h"

using namespace quorvane::launcher;

namespace {

struct Parsed {
  std::vector<ManifestRecord> records;
  std::optional<FilelistRange> list;
};

// Entries are copied into owned records inside the callback, because the views point into the
// input and the alias span is reused for each next entry.
std::optional<Parsed> Parse(const unsigned char* bytes, std::size_t length) {
  Parsed parsed;
  try {
    parsed.list = ParseEmbeddedManifest(bytes, length, [&](const ManifestEntry& entry) {
      ManifestRecord record{std::string(entry.name), std::string(entry.path), entry.offset, entry.size, {}};
      for (std::string_view alias : entry.aliases) record.aliases.emplace_back(alias);
      parsed.records.push_back(std::move(record));
    });
  } catch (const LauncherFailure&) {
    // Rejected input is an expected outcome here, not a finding.
    return std::nullopt;
  }
  return parsed;
}

bool Same(const ManifestRecord& a, const ManifestRecord& b) {
  return a.name == b.name && a.path == b.path && a.offset == b.offset && a.size == b.size && a.aliases == b.aliases;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<Parsed> first = Parse(data, size);
  if (!first) return 0;
  // An absent list is written as offset 0 and size 0, which reads back as no list, so the
  // comparison below still holds.
  const std::string written = WriteEmbeddedManifest(first->records, first->list.value_or(FilelistRange{}));
  const std::optional<Parsed> second = Parse(reinterpret_cast<const unsigned char*>(written.data()), written.size());
  if (!second || second->list != first->list || second->records.size() != first->records.size() ||
      !std::equal(first->records.begin(), first->records.end(), second->records.begin(), Same)) {
    // Aborting marks the input as a failing case: the written bytes failed to read, or they read
    // differently.
    abort();
  }
  return 0;
}
