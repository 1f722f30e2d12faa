// The one decompression routine of every payload item, over the zstd library that
// the launcher loads at run time by bare name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "src/entry_points.h"

namespace quorvane::launcher {

#if defined(_WIN32)
inline constexpr std::string_view kZstdLibraryName = "libzstd.dll";
#else
inline constexpr std::string_view kZstdLibraryName = "libzstd.so.1";
#endif

struct ZstdEntryTable {
  EntryPoint<std::size_t(void*, std::size_t, const void*, std::size_t)> ZSTD_decompress;
  EntryPoint<unsigned(std::size_t)> ZSTD_isError;
  EntryPoint<const char*(std::size_t)> ZSTD_getErrorName;
};

// Loads the library by bare name (the launcher's search folders first, then the
// system's search) and binds its three entry points. Throws LauncherFailure
// "Cannot load <name> for embedded Ruby payloads" or "ZSTD export not found: <entry>".
// The library stays loaded.
ZstdEntryTable LoadZstd(Platform& platform, const std::string& library_name);

// Decodes one frame into `destination`, whose size is the recorded size and the
// decoder's exact capacity. Throws LauncherFailure "ZSTD decompression failed: "
// followed by zstd's error name, or by "wrong decompressed size" when the frame
// decodes to fewer bytes.
void DecompressZstdInto(const ZstdEntryTable& zstd, const unsigned char* frame, std::uint64_t compressed_size,
                        std::span<unsigned char> destination);

// The same into a new buffer of exactly `size` bytes.
std::vector<unsigned char> DecompressZstd(const ZstdEntryTable& zstd, const unsigned char* frame,
                                          std::uint64_t compressed_size, std::uint64_t size);

// The same two over the process's zstd library, loaded once (thread-safe) on first use.
void DecompressZstdInto(const unsigned char* frame, std::uint64_t compressed_size,
                        std::span<unsigned char> destination);
std::vector<unsigned char> DecompressZstd(const unsigned char* frame, std::uint64_t compressed_size,
                                          std::uint64_t size);

}  // namespace quorvane::launcher
