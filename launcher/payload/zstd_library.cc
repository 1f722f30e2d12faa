/*
 * Loads the zstd shared library, binds three of its entry points and decodes payload frames with
 * them, turning every zstd error into a LauncherFailure. Callers either pass a table they loaded
 * with LoadZstd, or use the overloads without one, which share a single table loaded through
 * SystemPlatform on first use. Every decode requires the frame to fill its destination exactly,
 * neither more nor less.
 */
#include "payload/zstd_library.h"

#include <algorithm>

#include "src/launcher_failure.h"

namespace quorvane::launcher {
namespace {

// A function-local static: if LoadZstd throws during the first call, the failure reaches that
// caller and, by the language's rules, the next call tries the load again.
const ZstdEntryTable& ProcessZstd() {
  static const ZstdEntryTable zstd = LoadZstd(SystemPlatform(), std::string(kZstdLibraryName));
  return zstd;
}

}  // namespace

ZstdEntryTable LoadZstd(Platform& platform, const std::string& library_name) {
  std::string reason;
  LibraryHandle library = platform.LoadLibraryByName(library_name, reason);
  if (library == nullptr) throw LauncherFailure("Cannot load " + library_name + " for embedded Ruby payloads");
  ZstdEntryTable table;
  // Entry points are bound in this order and the first missing one is the one the failure names,
  // so a library with none of them reports ZSTD_decompress.
  EntryPointBinder bind(platform, library, "ZSTD export not found: ");
  bind.Required(table.ZSTD_decompress, "ZSTD_decompress");
  bind.Required(table.ZSTD_isError, "ZSTD_isError");
  bind.Required(table.ZSTD_getErrorName, "ZSTD_getErrorName");
  return table;
}

void DecompressZstdInto(const ZstdEntryTable& zstd, const unsigned char* frame, std::uint64_t compressed_size,
                        std::span<unsigned char> destination) {
  // The destination's size is zstd's capacity, so a frame that decodes to more bytes fails here
  // inside zstd with its own error name, such as "Destination buffer is too small".
  const std::size_t result = zstd.ZSTD_decompress(destination.data(), destination.size(), frame,
                                                  static_cast<std::size_t>(compressed_size));
  if (zstd.ZSTD_isError(result) != 0) {
    const char* name = zstd.ZSTD_getErrorName(result);
    throw LauncherFailure(std::string("ZSTD decompression failed: ") +
                          (name != nullptr && *name != '\0' ? name : "unknown"));
  }
  // A frame that decodes to fewer bytes passes zstd's own check, so this catches it: together the
  // two checks make the recorded size exact.
  if (result != destination.size()) throw LauncherFailure("ZSTD decompression failed: wrong decompressed size");
}

std::vector<unsigned char> DecompressZstd(const ZstdEntryTable& zstd, const unsigned char* frame,
                                          std::uint64_t compressed_size, std::uint64_t size) {
  // At least one byte is allocated, so the pointer is valid even for an empty item. For size 0 the
  // span passed has length 0, and the resize then drops the spare byte.
  std::vector<unsigned char> buffer(std::max<std::uint64_t>(size, 1));
  DecompressZstdInto(zstd, frame, compressed_size, {buffer.data(), static_cast<std::size_t>(size)});
  buffer.resize(static_cast<std::size_t>(size));
  return buffer;
}

void DecompressZstdInto(const unsigned char* frame, std::uint64_t compressed_size,
                        std::span<unsigned char> destination) {
  DecompressZstdInto(ProcessZstd(), frame, compressed_size, destination);
}

std::vector<unsigned char> DecompressZstd(const unsigned char* frame, std::uint64_t compressed_size,
                                          std::uint64_t size) {
  return DecompressZstd(ProcessZstd(), frame, compressed_size, size);
}

}  // namespace quorvane::launcher
