/*
 * Serializes the script manifest into one byte string of NUL-terminated texts and 8-byte integers.
 * It writes a magic text and the record count, then each record's kind tag, name, path, offset,
 * size, alias count and aliases, and ends with a trailer tag and the load-order list's offset and
 * size.
 */
#include "payload/generator/manifest_writer.h"

#include <stdexcept>

namespace quorvane::launcher {
namespace {

void AppendText(std::string& out, std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    throw std::invalid_argument("manifest text holds a NUL byte: " + std::string(text));
  }
  out.append(text);
  out.push_back('\0');
}

void AppendU64(std::string& out, std::uint64_t value) {
  // Lowest byte first, whatever the host's byte order; 0x0102 becomes 02 01 00 00 00 00 00 00.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string WriteEmbeddedManifest(std::span<const ManifestRecord> records, FilelistRange list) {
  std::string out;
  AppendText(out, kManifestMagic);
  AppendU64(out, records.size());
  for (const auto& record : records) {
    AppendText(out, kManifestEntryKind);
    AppendText(out, record.name);
    AppendText(out, record.path);
    AppendU64(out, record.offset);
    AppendU64(out, record.size);
    AppendU64(out, record.aliases.size());
    for (const auto& alias : record.aliases) AppendText(out, alias);
  }
  AppendText(out, kManifestTrailerTag);
  AppendU64(out, list.offset);
  AppendU64(out, list.size);
  return out;
}

}  // namespace quorvane::launcher
